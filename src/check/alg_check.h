#pragma once
// The SIP-helper test: SIP-shaped requests (an OPTIONS, a REGISTER, an
// INVITE with an SDP offer, a message a strict helper cannot parse) and
// their responses, compared header by header in each direction.

#include <cstdint>
#include <optional>

#include "check/probe_channel.h"
#include "check/report.h"
#include "probe/alg_test.h"

namespace check {

// What the comparison found, in the report's terms.
AlgResult algResultFrom(const probe::AlgResult& compared);

// Sends the request from the channel's port with localAddress in its
// headers, up to `attempts` times, each waiting timeoutS for the response.
// Both directions kNoAnswer when none came. compared, when given, gets the
// comparison itself.
// tried, when given, gets the number of requests sent.
AlgResult runAlgTest(ProbeChannel& channel, const probe::Endpoint& server,
                     const probe::IpAddress& localAddress, double timeoutS, int attempts,
                     std::optional<probe::AlgResult>* compared = nullptr, int* tried = nullptr);

// One method's comparison in the report's terms; hidesNat when the Contact
// arrived with the public address the responder saw.
AlgMethodReport algMethodReportFrom(std::string method, const probe::AlgMethodResult& compared);

struct AlgRun {
  AlgResult options;  // the report's alg, as before
  AlgMethods methods;
};

// Each request from a socket of its own, one after another, from fromPort
// when given (so each waits for the one before to close), else from a port
// the system picks; then what each found. Each is tried as often as the
// probes' loss (probesSent, probesAnswered) asks, and a silence that the
// loss of the probes and the other requests explains is not called dropped.
AlgRun runAlgTests(const probe::Endpoint& server, std::optional<std::uint16_t> fromPort,
                   const probe::IpAddress& localAddress, double timeoutS, int probesSent,
                   int probesAnswered);

}  // namespace check
