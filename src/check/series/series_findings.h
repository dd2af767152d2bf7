#pragma once
// What the probe series means beyond its figures: replies of another shape,
// and the pattern of the responder's per-source limit.

#include <vector>

#include "check/report/report.h"

namespace check {

void addSeriesFindings(const Report& report, std::vector<Finding>& findings);

}  // namespace check
