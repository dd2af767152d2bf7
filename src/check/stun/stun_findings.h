#pragma once
// What the STUN tests mean, in --nat's words where they measured the same
// (its findings' ids, with the STUN server as the one that saw), and why a
// class is not measured where it is not (ids beginning with stun-).

#include <vector>

#include "check/report/report.h"

namespace check {

void addStunFindings(const Report& report, std::vector<Finding>& findings);

}  // namespace check
