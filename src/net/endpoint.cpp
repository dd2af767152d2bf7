/*
 * Small conversions between the two endpoint variants and their addresses and ports, plus dotted
 * IPv4 text built from the host-order number.
 */
#include "net/endpoint.h"

namespace net {

Family familyOf(const Endpoint& endpoint) {
  return std::holds_alternative<Ipv6Endpoint>(endpoint) ? Family::kIpv6 : Family::kIpv4;
}

// Each alternative's address converts to the matching IpAddress alternative: a uint32_t, or an
// Ipv6Address with its scope.
IpAddress addressOf(const Endpoint& endpoint) {
  return std::visit([](const auto& e) { return IpAddress{e.address}; }, endpoint);
}

std::uint16_t portOf(const Endpoint& endpoint) {
  return std::visit([](const auto& e) { return e.port; }, endpoint);
}

Endpoint endpointOf(const IpAddress& address, std::uint16_t port) {
  if (const auto* v6 = std::get_if<Ipv6Address>(&address)) return Ipv6Endpoint{*v6, port};
  return Ipv4Endpoint{std::get<std::uint32_t>(address), port};
}

std::string addressText(std::uint32_t address) {
  std::string text;
  // The most significant byte prints first, so 0x0A000101 gives 10.0.1.1.
  for (int shift = 24; shift >= 0; shift -= 8) {
    text += std::to_string((address >> shift) & 0xFFu);
    if (shift != 0) text += '.';
  }
  return text;
}

std::string toString(const Ipv4Endpoint& endpoint) {
  return addressText(endpoint.address) + ":" + std::to_string(endpoint.port);
}

}  // namespace net
