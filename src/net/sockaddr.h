#pragma once
// The one conversion between the program's endpoints and the system's socket
// addresses, for the socket layer and the responder's listener alike. The
// system's socket declarations come from here, for every platform.
// clang-format off
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
// clang-format on

#include <optional>

#include "probe/ip_address.h"

namespace net {

// The system's constant for the family: AF_INET or AF_INET6.
int systemFamily(probe::Family family);

// The endpoint as a socket of the family takes it: an IPv4 endpoint for an
// IPv6 socket as the mapped address ::ffff:a.b.c.d (an IPv6 one stays IPv6
// whatever the socket). Returns the address's length.
int toSockaddr(const probe::Endpoint& endpoint, probe::Family socketFamily, sockaddr_storage& out);

// A mapped IPv6 address comes back as the IPv4 one. Empty for a family other
// than the two (what a system leaves unnamed).
std::optional<probe::Endpoint> fromSockaddr(const sockaddr_storage& address);

// The addresses in the system's own structures (as IP_PKTINFO gives them).
probe::IpAddress fromInAddr(const in_addr& address);
probe::IpAddress fromIn6Addr(const in6_addr& address, std::uint32_t scope = 0);

}  // namespace net
