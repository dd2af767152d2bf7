#pragma once
// What the binding-lifetime search means for keep-alives, and when it is
// likely a SIP helper's lifetime rather than the NAT's.

#include <string>
#include <vector>

#include "check/report/report.h"

namespace check {

void addLifetimeFindings(const Report& report, std::vector<Finding>& findings);

// The keep-alive interval in seconds, as every finding quotes it: half the
// least the lifetime can be (a keep-alive lost on the way still leaves one
// more before the mapping goes).
std::string keepAliveSeconds(const BindingLifetime& lifetime);

}  // namespace check
