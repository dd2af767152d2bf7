#pragma once
// What the NAT and size tests mean for SIP and its media, in the admin's
// words, with what to do.

#include <vector>

#include "check/report.h"

namespace check {

std::vector<Finding> pathFindings(const Report& report);

// The hints in words: "the check's own address 100.64.0.7 is in
// 100.64.0.0/10", "hop 2 (100.64.0.1) is in 100.64.0.0/10".
std::string cgnatHintText(const CgnatHint& hint);

}  // namespace check
