#pragma once
// What the SIP-helper test means, in the admin's words, with what to do: the
// OPTIONS's findings, beside the probes' (its flow is theirs), and every
// other method's.

#include <vector>

#include "check/report/report.h"

namespace check {

// The OPTIONS: no answer where the probes had one, nothing seen from a
// fixed port.
void addAlgFindings(const Report& report, std::vector<Finding>& findings);

// REGISTER, INVITE, the unparsable message, the media pinhole.
void addAlgMethodFindings(const Report& report, std::vector<Finding>& findings);

}  // namespace check
