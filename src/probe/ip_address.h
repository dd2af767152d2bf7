#pragma once
// The one address and endpoint shape of every program: always 16 bytes in
// IPv6 form, IPv4 as the mapped address ::ffff:a.b.c.d. One shape for both
// families keeps the responder's tables and handlers free of family switches,
// and a mapped IPv6 text is an IPv4 address wherever it comes from.

#include <array>
#include <cstdint>

namespace probe {

enum class Family { kIpv4, kIpv6 };

// The IP and UDP headers of a datagram without options: what it takes on
// the wire besides its payload.
constexpr unsigned udpHeaderBytes(Family family) { return family == Family::kIpv6 ? 48 : 28; }

struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};
  // The interface a link-local IPv6 address belongs to; 0: none given.
  std::uint32_t scope = 0;

  // hostOrder is a.b.c.d as the number (a << 24) | (b << 16) | (c << 8) | d.
  static IpAddress fromIpv4(std::uint32_t hostOrder);
  static IpAddress fromIpv6(const std::array<std::uint8_t, 16>& bytes, std::uint32_t scope = 0);
  // The family's wildcard address: 0.0.0.0 or ::.
  static IpAddress any(Family family);
  static IpAddress ipv6Loopback();  // ::1

  bool isIpv4() const;
  Family family() const { return isIpv4() ? Family::kIpv4 : Family::kIpv6; }
  std::uint32_t ipv4() const;  // meaningful when isIpv4()
  bool isUnspecified() const;  // 0.0.0.0 or ::
  // Group and broadcast addresses: 224.0.0.0/4, 255.255.255.255, ff00::/8.
  bool isMulticastOrBroadcast() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct Endpoint {
  IpAddress address;
  std::uint16_t port = 0;

  static Endpoint ipv4(std::uint32_t hostOrder, std::uint16_t port) {
    return {IpAddress::fromIpv4(hostOrder), port};
  }
  Family family() const { return address.family(); }

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

}  // namespace probe
