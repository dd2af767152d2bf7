#pragma once
// Which local address the system sends from towards a destination.

#include <cstdint>

#include "net/endpoint.h"

namespace net {

// The source address of the route to `to`, found by
// connecting a throwaway UDP socket, which sends nothing. 0 or a Winsock
// number (kWsaEnetunreach when there is no route). Needs a SocketLayer.
// Written beside the socket (socket.cpp), whose conversions it shares.
int sourceAddressFor(const Endpoint& to, IpAddress& address);

}  // namespace net
