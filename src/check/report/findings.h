#pragma once
// Every finding of a run, each mode's in turn.

#include <vector>

#include "check/report/report.h"

namespace check {

std::vector<Finding> findingsOf(const Report& report);

}  // namespace check
