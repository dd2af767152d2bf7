#pragma once
// Addresses as the responder keeps them: always 16 bytes in IPv6 form, IPv4
// as the mapped address ::ffff:a.b.c.d. One shape for both families keeps the
// rate limiter's table and the handler free of family switches.

#include <array>
#include <cstdint>

namespace probe {

struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};

  // hostOrder is a.b.c.d as the number (a << 24) | (b << 16) | (c << 8) | d.
  static IpAddress fromIpv4(std::uint32_t hostOrder);
  static IpAddress fromIpv6(const std::array<std::uint8_t, 16>& bytes);

  bool isIpv4() const;
  std::uint32_t ipv4() const;  // meaningful when isIpv4()
  bool isUnspecified() const;  // 0.0.0.0 or ::
  // Group and broadcast addresses: 224.0.0.0/4, 255.255.255.255, ff00::/8.
  bool isMulticastOrBroadcast() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct Endpoint {
  IpAddress address;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

}  // namespace probe
