#pragma once

#include <chrono>
#include <memory>
#include <span>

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

// Answers what arrives on the listeners until wakeFd becomes readable, or,
// while a socket keeps failing, after each pause (the caller then looks at
// what woke it). One thread; waits only in poll. What the sockets refuse
// (reads, sends) is counted in the handler's counters. A reply leaves by the
// listener its request came to (a delayed answer too), or, for a behaviour
// request, by the one bound to the endpoint it asks for.
void serve(std::span<const std::unique_ptr<UdpListener>> listeners, DatagramHandler& handler,
           int wakeFd, bool verbose, FailurePacing& pacing);

}  // namespace responder
