#pragma once
// Which local address the system sends from towards a destination.

#include "probe/ip_address.h"

namespace net {

// The source address of the route to `to`, found by connecting a throwaway
// UDP socket, which sends nothing. 0 or a Winsock number (kWsaEnetunreach
// when there is no route). Needs a SocketLayer.
int sourceAddressFor(const probe::Endpoint& to, probe::IpAddress& address);

// The MTU of the route to `to` (the link's, or a smaller path MTU the system
// has learned), the same way. 0 or a Winsock number (where the system cannot
// tell).
int routeMtuFor(const probe::Endpoint& to, int& mtu);

}  // namespace net
