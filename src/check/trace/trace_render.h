#pragma once
// The trace in the three forms a run is shown in: traceroute's lines, the
// JSON array `trace` (absent without --trace), the status line's words.

#include <nlohmann/json.hpp>
#include <string>

#include "check/report/report.h"

namespace check {

std::string traceText(const Report& report);
void addTraceJson(const Report& report, nlohmann::json& object);
std::string traceNagios(const Report& report);

}  // namespace check
