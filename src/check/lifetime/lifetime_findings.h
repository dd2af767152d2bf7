#pragma once
// What the binding-lifetime search means for keep-alives, and when it is
// likely a SIP helper's lifetime rather than the NAT's.

#include <vector>

#include "check/report/report.h"

namespace check {

void addLifetimeFindings(const Report& report, std::vector<Finding>& findings);

}  // namespace check
