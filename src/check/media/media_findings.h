#pragma once
// What the media stream found, as findings: a verdict that fails the call,
// the call's rating against the MOS limits, a DSCP re-marked on the way.

#include <vector>

#include "check/report/report.h"

namespace check {

void addMediaFindings(const Report& report, std::vector<Finding>& findings);

}  // namespace check
