#include "support/report_schema.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace testsupport {

namespace {

// Every violation, not only the first, sorted so that a failure reads the
// same from run to run.
constexpr const char* kValidator = R"(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft7Validator.check_schema(schema)
document = json.load(open(sys.argv[2]))
errors = jsonschema.Draft7Validator(schema).iter_errors(document)
for line in sorted("/".join(map(str, e.absolute_path)) + ": " + e.message for e in errors):
    print(line)
)";

}  // namespace

std::string schemaErrors(const nlohmann::json& document) {
  char path[] = "/tmp/check-report-XXXXXX";
  const int descriptor = ::mkstemp(path);
  if (descriptor < 0) return "no temporary file for the document";
  ::close(descriptor);
  std::ofstream(path) << document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string command =
      std::string("python3 -c '") + kValidator + "' " + REPORT_SCHEMA_PATH + " " + path + " 2>&1";
  std::string errors;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ::unlink(path);
    return "python3 did not start";
  }
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) errors += chunk;
  const int status = ::pclose(pipe);
  ::unlink(path);
  // A validator that failed to run must not read as a valid document.
  if (status != 0 && errors.empty()) return "the validator failed (python3-jsonschema missing?)";
  return errors;
}

}  // namespace testsupport
