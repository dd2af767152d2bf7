#pragma once

#include <chrono>

#include "responder/datagram_handler.h"
#include "responder/udp_listener.h"

namespace responder {

// How failed waits and reads are paced: kept by the caller across calls of
// serve, so that a failure that goes on is logged once and its pauses keep
// growing.
struct FailurePacing {
  std::chrono::milliseconds pause{0};
  bool logged = false;
};

// Answers what arrives on listener until wakeFd becomes readable, or, while
// the socket keeps failing, after each pause (the caller then looks at what
// woke it). One thread; waits only in poll. What the socket refuses (reads,
// sends) is counted in the handler's counters.
void serve(UdpListener& listener, DatagramHandler& handler, int wakeFd, bool verbose,
           FailurePacing& pacing);

}  // namespace responder
