#pragma once
// Streams a call's media to the responder's media port and takes its echoes:
// the cookie first, from the very socket the stream leaves from, then RTP
// every 20 ms against an absolute clock, echoes read in between.

#include <chrono>
#include <cstdint>
#include <optional>

#include "check/cli/options.h"
#include "check/media/media_result.h"
#include "probe/ip_address.h"

namespace check {

struct MediaSettings {
  int seconds = kDefaultMediaSeconds;
  PortRange ports{};
  double timeoutS = 1;  // for the cookie's answer, and for the last echoes
  // When -t ends the run; empty without -t.
  std::optional<std::chrono::steady_clock::time_point> runEnds;
};

// How often a BUSY answer is waited out before the check says the
// responder was busy: a few, as another check may take the place first.
inline constexpr int kMaxBusyWaits = 3;

// Whether to wait out a BUSY answer of busySeconds and ask again, and how
// long: only when the wait fits the run's bounds. Under -t (runLeftS, the
// seconds left of it) the wait, the stream and its last echoes' wait must
// end before the run does; without -t the check waits no longer than it
// would for any answer (-W, answerS). Empty: give up, the responder busy.
std::optional<double> busyWaitS(std::uint32_t busySeconds, int waitsSoFar,
                                std::optional<double> runLeftS, int streamSeconds, double answerS);

// Throws rtl::Exception when this machine fails: no free even port in the
// range, no socket, a send the system refuses.
MediaTrace runMedia(const probe::Endpoint& server, const MediaSettings& settings);

}  // namespace check
