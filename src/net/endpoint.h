#pragma once

#include <cstdint>
#include <string>

namespace net {

// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

// "a.b.c.d"
std::string addressText(std::uint32_t address);
// "a.b.c.d:port"
std::string toString(const Ipv4Endpoint& endpoint);

}  // namespace net
