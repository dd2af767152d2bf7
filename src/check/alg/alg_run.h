#pragma once
// The SIP-helper test over the network: SIP-shaped requests (an OPTIONS, a
// REGISTER, an INVITE with an SDP offer, a message a strict helper cannot
// parse) and their responses, each from a socket of its own.

#include <cstdint>
#include <optional>

#include "check/alg/alg_result.h"
#include "check/run/probe_channel.h"
#include "probe/ip_address.h"

namespace check {

struct AlgSettings {
  // Each request from this port when given (so each waits for the one
  // before to close), else from a port the system picks.
  std::optional<std::uint16_t> fromPort;
  probe::IpAddress localAddress;  // written into the requests' headers
  double timeoutS = 1;            // for each response
  // The probes' count and answers: each request is tried as often as their
  // loss asks, and a silence their loss (and the other requests') explains
  // is not called dropped.
  int probesSent = 0;
  int probesAnswered = 0;
};

// Sends the OPTIONS from the channel's port with localAddress in its
// headers, up to `attempts` times, each waiting timeoutS for the response.
// Both directions kNoAnswer when none came. compared, when given, gets the
// comparison itself; tried, when given, the number of requests sent.
AlgResult runAlgTest(ProbeChannel& channel, const probe::Endpoint& server,
                     const probe::IpAddress& localAddress, double timeoutS, int attempts,
                     std::optional<probe::AlgResult>* compared = nullptr, int* tried = nullptr);

struct AlgRun {
  AlgResult options;  // the report's alg, as before
  AlgMethods methods;
};

// Each request one after another, then what each found.
AlgRun runAlg(const probe::Endpoint& server, const AlgSettings& settings);

}  // namespace check
