#pragma once
// The NAT's behaviour in the three forms a run is shown in: lines of text
// that name every endpoint measured, the JSON object `nat` (null where not
// measured), and the status line's words.

#include <nlohmann/json.hpp>
#include <string>

#include "check/report/report.h"

namespace check {

// Nothing where the NAT tests did not run.
std::string natText(const Report& report);
// nat: {present, mapping, filtering, port_preserved, hairpin, cgnat}
void addNatJson(const Report& report, nlohmann::json& object);
// ", NAT ..." for the status line.
std::string natNagios(const Report& report);

}  // namespace check
