/*
 * Converts the program's endpoints to the system's sockaddr structures and back, choosing IPv4 or
 * IPv6 form by family. Network byte order is built byte by byte. toSockaddr fills a zeroed
 * sockaddr_storage and returns the length to hand the system; fromSockaddr and the in_addr helpers
 * bring addresses and ports back in host order.
 */
#include "net/sockaddr.h"

#include <cstring>

namespace net {

namespace {

// Network byte order by hand: on Windows htonl and friends live in the
// socket library, which is loaded only when the layer starts.
std::uint32_t toNetwork(std::uint32_t value) {
  // Most significant byte first in memory, then read back as the host's integer: 0x0A000001 is
  // stored as bytes 0A 00 00 01 on any host.
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
      static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  std::uint32_t stored = 0;
  std::memcpy(&stored, bytes, sizeof stored);
  return stored;
}

std::uint16_t toNetwork(std::uint16_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value)};
  std::uint16_t stored = 0;
  std::memcpy(&stored, bytes, sizeof stored);
  return stored;
}

std::uint32_t fromNetwork(std::uint32_t stored) {
  unsigned char bytes[4];
  std::memcpy(bytes, &stored, sizeof bytes);
  // The reverse: memory bytes 0A 00 00 01 give 0x0A000001, and port bytes 00 50 give 80.
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

std::uint16_t fromNetwork(std::uint16_t stored) {
  unsigned char bytes[2];
  std::memcpy(bytes, &stored, sizeof bytes);
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

}  // namespace

int systemFamily(probe::Family family) {
  return family == probe::Family::kIpv6 ? AF_INET6 : AF_INET;
}

int toSockaddr(const probe::Endpoint& endpoint, probe::Family socketFamily, sockaddr_storage& out) {
  // Zeroed first, so fields left unset and the storage's bytes beyond the chosen structure read as
  // zero.
  out = {};
  // An IPv6 endpoint stays one on an IPv4 socket, which the system refuses.
  if (socketFamily == probe::Family::kIpv6 || endpoint.family() == probe::Family::kIpv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    // The endpoint's address bytes go in as stored; the scope is copied alongside them.
    std::memcpy(&address.sin6_addr, endpoint.address.bytes.data(), endpoint.address.bytes.size());
    address.sin6_scope_id = endpoint.address.scope;
    address.sin6_port = toNetwork(endpoint.port);
    std::memcpy(&out, &address, sizeof address);
    return static_cast<int>(sizeof address);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // ipv4() is in host order, so it is reordered like the port.
  address.sin_addr.s_addr = toNetwork(endpoint.address.ipv4());
  address.sin_port = toNetwork(endpoint.port);
  std::memcpy(&out, &address, sizeof address);
  return static_cast<int>(sizeof address);
}

std::optional<probe::Endpoint> fromSockaddr(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 address;
    // Copied out into a typed structure rather than read through a cast of the storage.
    std::memcpy(&address, &storage, sizeof address);
    return probe::Endpoint{fromIn6Addr(address.sin6_addr, address.sin6_scope_id),
                           fromNetwork(static_cast<std::uint16_t>(address.sin6_port))};
  }
  if (storage.ss_family == AF_INET) {
    sockaddr_in address;
    std::memcpy(&address, &storage, sizeof address);
    return probe::Endpoint{fromInAddr(address.sin_addr),
                           fromNetwork(static_cast<std::uint16_t>(address.sin_port))};
  }
  // Any other family, including an unset one, gives no endpoint.
  return std::nullopt;
}

probe::IpAddress fromInAddr(const in_addr& address) {
  return probe::IpAddress::fromIpv4(fromNetwork(static_cast<std::uint32_t>(address.s_addr)));
}

probe::IpAddress fromIn6Addr(const in6_addr& address, std::uint32_t scope) {
  std::array<std::uint8_t, 16> bytes;
  std::memcpy(bytes.data(), &address, bytes.size());
  probe::IpAddress result = probe::IpAddress::fromIpv6(bytes, scope);
  // A mapped address names an IPv4 host: no interface belongs to it.
  if (result.isIpv4()) result.scope = 0;
  return result;
}

}  // namespace net
