#pragma once
// What the NAT tests mean for SIP and its media, in the admin's words, with
// what to do.

#include <string>
#include <vector>

#include "check/report/report.h"

namespace check {

void addNatFindings(const Report& report, std::vector<Finding>& findings);

// The hints in words: "the check's own address 100.64.0.7 is in
// 100.64.0.0/10", "hop 2 (100.64.0.1) is in 100.64.0.0/10".
std::string cgnatHintText(const CgnatHint& hint);

}  // namespace check
