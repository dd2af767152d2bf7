/*
 * Converts the socket layer's addresses, an IPv4 number or IPv6 bytes, into the probe wire
 * formats' types, and turns them into text through the probe formatter, which writes into a local
 * buffer that is then copied into a string.
 */
#include "check/endpoints.h"

#include <variant>

#include "probe/reply_format.h"

namespace check {

probe::IpAddress toProbe(const net::IpAddress& address) {
  if (const auto* v6 = std::get_if<net::Ipv6Address>(&address)) {
    return probe::IpAddress::fromIpv6(v6->bytes);
  }
  // Any address that is not IPv6 is read as the 32-bit IPv4 form.
  return probe::IpAddress::fromIpv4(std::get<std::uint32_t>(address));
}

probe::Endpoint toProbe(const net::Endpoint& endpoint) {
  return {toProbe(net::addressOf(endpoint)), net::portOf(endpoint)};
}

std::string textOf(const net::IpAddress& address) {
  probe::EndpointText buffer;
  return std::string(probe::addressText(toProbe(address), buffer));
}

std::string textOf(const net::Endpoint& endpoint) {
  probe::EndpointText buffer;
  return std::string(probe::endpointText(toProbe(endpoint), buffer));
}

}  // namespace check
