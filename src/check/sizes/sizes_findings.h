#pragma once
// What the size tests mean for SIP, in the admin's words, with what to do:
// fragments dropped, a path MTU below the link's, a path-MTU black hole.

#include <vector>

#include "check/report/report.h"

namespace check {

void addSizesFindings(const Report& report, std::vector<Finding>& findings);

}  // namespace check
