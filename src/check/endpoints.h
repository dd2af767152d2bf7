#pragma once
// The socket layer's addresses in the wire formats' shape, and as the text
// the check prints: "a.b.c.d:port", "[2001:db8::7]:port".

#include <string>

#include "net/endpoint.h"
#include "probe/ip_address.h"

namespace check {

probe::IpAddress toProbe(const net::IpAddress& address);
probe::Endpoint toProbe(const net::Endpoint& endpoint);

std::string textOf(const net::IpAddress& address);
std::string textOf(const net::Endpoint& endpoint);

}  // namespace check
