/*
 * Builds and inspects the 16-byte form: IPv4 goes into the last four bytes behind the mapped
 * prefix, and every IPv4 test is that prefix check, so a mapped address from any source counts as
 * IPv4.
 */
#include "probe/ip_address.h"

namespace probe {

namespace {
constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
}  // namespace

IpAddress IpAddress::fromIpv4(std::uint32_t hostOrder) {
  IpAddress address;
  for (std::size_t i = 0; i < kMappedPrefix.size(); ++i) address.bytes[i] = kMappedPrefix[i];
  address.bytes[12] = static_cast<std::uint8_t>(hostOrder >> 24);
  address.bytes[13] = static_cast<std::uint8_t>(hostOrder >> 16);
  address.bytes[14] = static_cast<std::uint8_t>(hostOrder >> 8);
  address.bytes[15] = static_cast<std::uint8_t>(hostOrder);
  return address;
}

IpAddress IpAddress::fromIpv6(const std::array<std::uint8_t, 16>& bytes, std::uint32_t scope) {
  IpAddress address;
  address.bytes = bytes;
  address.scope = scope;
  return address;
}

IpAddress IpAddress::any(Family family) {
  return family == Family::kIpv6 ? IpAddress{} : fromIpv4(0);
}

IpAddress IpAddress::ipv6Loopback() {
  IpAddress address;
  address.bytes[15] = 1;
  return address;
}

bool IpAddress::isIpv4() const {
  for (std::size_t i = 0; i < kMappedPrefix.size(); ++i) {
    if (bytes[i] != kMappedPrefix[i]) return false;
  }
  return true;
}

std::uint32_t IpAddress::ipv4() const {
  return (std::uint32_t{bytes[12]} << 24) | (std::uint32_t{bytes[13]} << 16) |
         (std::uint32_t{bytes[14]} << 8) | std::uint32_t{bytes[15]};
}

bool IpAddress::isUnspecified() const {
  if (isIpv4()) return ipv4() == 0;
  for (std::uint8_t byte : bytes) {
    if (byte != 0) return false;
  }
  return true;
}

bool IpAddress::isMulticastOrBroadcast() const {
  if (isIpv4()) return (ipv4() >> 28) == 0xe || ipv4() == 0xffffffffu;
  return bytes[0] == 0xff;
}

}  // namespace probe
