#pragma once
// Where the trace's probes stop, when they did not reach the server.

#include <vector>

#include "check/report/report.h"

namespace check {

void addTraceFindings(const Report& report, std::vector<Finding>& findings);

}  // namespace check
