#pragma once
// The SIP-helper test: one SIP-shaped request and its response, compared
// header by header in each direction.

#include <cstdint>

#include "check/probe_channel.h"
#include "check/report.h"
#include "probe/alg_test.h"

namespace check {

// What the comparison found, in the report's terms.
AlgResult algResultFrom(const probe::AlgResult& compared);

// Sends the request from the channel's port with localAddress in its
// headers, up to `attempts` times, each waiting timeoutS for the response.
// Both directions kNoAnswer when none came.
AlgResult runAlgTest(ProbeChannel& channel, const probe::Endpoint& server,
                     const probe::IpAddress& localAddress, double timeoutS, int attempts);

}  // namespace check
