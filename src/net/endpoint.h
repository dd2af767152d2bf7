#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace net {

enum class Family { kIpv4, kIpv6 };

// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

// An IPv6 address as its 16 bytes in network order, with the interface a
// link-local address belongs to (0: none given).
struct Ipv6Address {
  std::array<std::uint8_t, 16> bytes{};
  std::uint32_t scope = 0;
  friend bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
};

struct Ipv6Endpoint {
  Ipv6Address address;
  std::uint16_t port = 0;
  friend bool operator==(const Ipv6Endpoint&, const Ipv6Endpoint&) = default;
};

inline constexpr Ipv6Address kIpv6Loopback{
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};  // ::1

// Either family; IPv4 as the host-order number.
using IpAddress = std::variant<std::uint32_t, Ipv6Address>;
using Endpoint = std::variant<Ipv4Endpoint, Ipv6Endpoint>;

Family familyOf(const Endpoint& endpoint);
IpAddress addressOf(const Endpoint& endpoint);
std::uint16_t portOf(const Endpoint& endpoint);
Endpoint endpointOf(const IpAddress& address, std::uint16_t port);

// "a.b.c.d"
std::string addressText(std::uint32_t address);
// "a.b.c.d:port"
std::string toString(const Ipv4Endpoint& endpoint);

}  // namespace net
