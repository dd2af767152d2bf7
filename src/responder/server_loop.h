#pragma once

#include "responder/datagram_handler.h"
#include "responder/udp_listener.h"

namespace responder {

// Answers what arrives on listener until signalFd becomes readable. One
// thread; waits only in poll. What the socket refuses (reads, sends) is
// counted in the handler's counters.
void serve(UdpListener& listener, DatagramHandler& handler, int signalFd, bool verbose);

}  // namespace responder
