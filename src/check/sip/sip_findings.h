#pragma once
// What --sip's result means for the admin: findings with advice, and the
// state it gives the run.

#include <vector>

#include "check/cli/options.h"
#include "check/report/report.h"

namespace check {

void addSipFindings(const Report& report, std::vector<Finding>& findings);

// The worst server and transport decide: a server that does not answer, a
// failed certificate or a failed lookup is CRITICAL; the RTT against the
// limits; the findings' severities on top. UNKNOWN when nothing was probed.
State sipStateOf(const SipResult& sip, const Thresholds& warning, const Thresholds& critical);

}  // namespace check
