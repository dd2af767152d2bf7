#pragma once

#include <cstdint>

#include "responder/datagram_handler.h"
#include "responder/udp_listener.h"

namespace responder {

// Answers what arrives on listener until signalFd becomes readable. One
// thread; waits only in poll. Returns the number of replies the system
// refused to send.
std::uint64_t serve(UdpListener& listener, DatagramHandler& handler, int signalFd, bool verbose);

}  // namespace responder
