#pragma once
// The SIP-helper test in the three forms a run is shown in: each method's
// states and rewrites as text, the JSON object `alg`, the status line's
// words.

#include <nlohmann/json.hpp>
#include <string>

#include "check/report/report.h"

namespace check {

// Nothing where the test did not run. The rewrites header by header only
// when verbose; otherwise their count, and how to see them.
std::string algText(const Report& report, bool verbose);
// alg: {upstream, downstream, rewrites, and with --alg methods,
// unparsable_passed, media_pinhole, content_length_ok}.
void addAlgJson(const Report& report, nlohmann::json& object);
std::string algNagios(const Report& report);

}  // namespace check
