#pragma once
// The STUN tests in the three forms a run is shown in: --nat's lines begun
// with "stun:", with the server asked and its other address; the JSON object
// `stun` (--nat's keys, with server, other_address, mapped and second); and
// the status line's words.

#include <nlohmann/json.hpp>
#include <string>

#include "check/report/report.h"

namespace check {

// Nothing where the STUN tests did not run.
std::string stunText(const Report& report);
void addStunJson(const Report& report, nlohmann::json& object);
std::string stunNagios(const Report& report);

}  // namespace check
