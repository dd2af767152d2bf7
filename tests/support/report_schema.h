#pragma once
// The check's --json output against its documented schema
// (docs/check-report.schema.json), by Debian's python3-jsonschema: every
// test that reads a report also holds it to what the documentation promises.

#include <nlohmann/json.hpp>
#include <string>

namespace testsupport {

// "" when the document is valid; otherwise each violation on a line of its
// own ("path: message"), or why the validator could not run.
std::string schemaErrors(const nlohmann::json& document);

}  // namespace testsupport
