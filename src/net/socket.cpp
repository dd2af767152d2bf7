// The socket's state, checks and rules, for every platform; the system calls
// are in the platform's file behind socket_system.h.
#include "net/socket.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include "net/route.h"
#include "net/socket_error.h"
#include "net/socket_system.h"

namespace net {

namespace {

// One thread uses the socket layer; the count needs no lock.
int layerUsers = 0;

// Network byte order by hand: on Windows htonl and friends live in the
// socket library, which is loaded only when the layer starts.
std::uint32_t toNetwork(std::uint32_t value) {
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
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

std::uint16_t fromNetwork(std::uint16_t stored) {
  unsigned char bytes[2];
  std::memcpy(bytes, &stored, sizeof bytes);
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

int systemFamily(Family family) { return family == Family::kIpv6 ? AF_INET6 : AF_INET; }

sockaddr_storage toSockaddr(const Endpoint& endpoint) {
  sockaddr_storage storage{};
  if (const auto* v6 = std::get_if<Ipv6Endpoint>(&endpoint)) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    std::memcpy(&address.sin6_addr, v6->address.bytes.data(), v6->address.bytes.size());
    address.sin6_scope_id = v6->address.scope;
    address.sin6_port = toNetwork(v6->port);
    std::memcpy(&storage, &address, sizeof address);
  } else {
    const auto& v4 = std::get<Ipv4Endpoint>(endpoint);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = toNetwork(v4.address);
    address.sin_port = toNetwork(v4.port);
    std::memcpy(&storage, &address, sizeof address);
  }
  return storage;
}

// Empty for a family other than the two (what a system leaves unnamed).
std::optional<Endpoint> fromSockaddr(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) {
    sockaddr_in6 address;
    std::memcpy(&address, &storage, sizeof address);
    Ipv6Endpoint endpoint;
    std::memcpy(endpoint.address.bytes.data(), &address.sin6_addr, endpoint.address.bytes.size());
    endpoint.address.scope = address.sin6_scope_id;
    endpoint.port = fromNetwork(static_cast<std::uint16_t>(address.sin6_port));
    return endpoint;
  }
  if (storage.ss_family == AF_INET) {
    sockaddr_in address;
    std::memcpy(&address, &storage, sizeof address);
    return Ipv4Endpoint{fromNetwork(static_cast<std::uint32_t>(address.sin_addr.s_addr)),
                        fromNetwork(static_cast<std::uint16_t>(address.sin_port))};
  }
  return std::nullopt;
}

// ICMP's (version 4) types and codes onto what they mean.
IcmpReport::Kind kindOf(std::uint8_t type, std::uint8_t code) {
  using Kind = IcmpReport::Kind;
  constexpr std::uint8_t kDestinationUnreachable = 3;
  constexpr std::uint8_t kTimeExceeded = 11;
  if (type == kTimeExceeded) return Kind::kTimeExceeded;
  if (type != kDestinationUnreachable) return Kind::kOther;
  switch (code) {
    case 0:   // net unreachable
    case 6:   // net unknown
    case 9:   // net administratively prohibited
    case 11:  // net unreachable for the type of service
      return Kind::kNetUnreachable;
    case 1:   // host unreachable
    case 7:   // host unknown
    case 10:  // host administratively prohibited
    case 12:  // host unreachable for the type of service
    case 13:  // communication administratively prohibited (filtered)
      return Kind::kHostUnreachable;
    case 3:
      return Kind::kPortUnreachable;
    case 4:
      return Kind::kFragmentationNeeded;
    default:
      return Kind::kOther;
  }
}

// ICMPv6's types and codes onto the same meanings.
IcmpReport::Kind kindOfV6(std::uint8_t type, std::uint8_t code) {
  using Kind = IcmpReport::Kind;
  constexpr std::uint8_t kDestinationUnreachable = 1;
  constexpr std::uint8_t kPacketTooBig = 2;
  constexpr std::uint8_t kTimeExceeded = 3;
  if (type == kPacketTooBig) return Kind::kFragmentationNeeded;
  if (type == kTimeExceeded) return Kind::kTimeExceeded;
  if (type != kDestinationUnreachable) return Kind::kOther;
  switch (code) {
    case 0:  // no route to destination
    case 2:  // beyond the scope of the source address
    case 6:  // reject route to destination
      return Kind::kNetUnreachable;
    case 1:  // communication administratively prohibited (filtered)
    case 3:  // address unreachable
    case 5:  // source address failed ingress or egress policy
      return Kind::kHostUnreachable;
    case 4:
      return Kind::kPortUnreachable;
    default:
      return Kind::kOther;
  }
}

}  // namespace

SocketLayer::SocketLayer() {
  if (layerUsers == 0) sys::startLayer();
  ++layerUsers;
}

SocketLayer::~SocketLayer() {
  if (--layerUsers == 0) sys::stopLayer();
}

int systemResolve(const char* name, std::optional<Family> family, IpAddress& address) {
  addrinfo hints{};
  hints.ai_family = family ? systemFamily(*family) : AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* answer = nullptr;
  if (const int code = sys::resolve(name, hints, answer)) return code;
  std::optional<Endpoint> chosen;
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr || entry->ai_addrlen == 0) continue;
    sockaddr_storage storage{};
    std::memcpy(&storage, entry->ai_addr,
                std::min(static_cast<std::size_t>(entry->ai_addrlen), sizeof storage));
    const std::optional<Endpoint> found = fromSockaddr(storage);
    if (!found) continue;
    // With no family asked for, the first IPv4 address, else the first one:
    // IPv4 is what the window probes.
    if (!chosen || familyOf(*found) == Family::kIpv4) chosen = found;
    if (familyOf(*chosen) == Family::kIpv4) break;
  }
  sys::freeResolved(answer);
  if (!chosen) return kWsaHostNotFound;
  address = addressOf(*chosen);
  return 0;
}

UdpSocket::~UdpSocket() { close(); }

bool UdpSocket::open(Family family) {
  // A second open keeps the socket: opening another would leak the first.
  if (isOpen()) return true;
  return sys::openUdp(handle_, systemFamily(family));
}

bool UdpSocket::isOpen() const noexcept { return handle_ != sys::kNoHandle; }

int UdpSocket::setBroadcast(bool enabled) {
  if (!isOpen()) return kWsaEnotsock;
  return sys::setBroadcast(handle_, enabled);
}

int UdpSocket::bind(const Endpoint& local) {
  if (!isOpen()) return kWsaEnotsock;
  return sys::bind(handle_, toSockaddr(local));
}

int UdpSocket::sendTo(const Endpoint& to, const void* data, std::size_t size, std::size_t& sent) {
  sent = 0;
  reportsSeenEmpty_ = false;  // the send may have cleared a report's pending error
  if (!isOpen()) return kWsaEnotsock;
  if (const int code = sys::sendTo(handle_, data, size, toSockaddr(to), sent)) return code;
  // What was reported about the old destination says nothing about the new.
  if (to != lastDestination_) lastReport_ = {};
  lastDestination_ = to;
  return 0;
}

int UdpSocket::waitReadable(Deadline deadline, bool& readable) {
  readable = false;
  reportsSeenEmpty_ = false;
  if (!isOpen()) return kWsaEnotsock;
  bool reportQueued = true;
  const int code = sys::waitReadable(handle_, deadline, readable, reportQueued);
  reportsSeenEmpty_ = code == 0 && readable && !reportQueued;
  return code;
}

bool UdpSocket::takeReports() {
  bool refused = false;
  sys::Report report{};
  while (sys::takeReport(handle_, report)) {
    const std::optional<Endpoint> destination = fromSockaddr(report.destination);
    if (destination != lastDestination_) continue;  // about an earlier destination
    lastReport_.kind = familyOf(*destination) == Family::kIpv6 ? kindOfV6(report.type, report.code)
                                                               : kindOf(report.type, report.code);
    lastReport_.destination = *destination;
    lastReport_.offender.reset();
    if (const std::optional<Endpoint> offender = fromSockaddr(report.offender)) {
      lastReport_.offender = addressOf(*offender);
    }
    refused = refused || lastReport_.kind == IcmpReport::Kind::kPortUnreachable;
  }
  return refused;
}

int UdpSocket::receiveFrom(void* buffer, std::size_t capacity, std::size_t& size, Endpoint& from) {
  size = 0;
  if (!isOpen()) return kWsaEnotsock;
  // Right after a wait that found no report queued there is none to take: a
  // report that comes in since fails the read below, which takes it then. This
  // spares each answered probe a system call.
  if (!std::exchange(reportsSeenEmpty_, false) && takeReports()) return kWsaEconnreset;

  sockaddr_storage source{};
  bool truncated = false;
  const int code = sys::receiveFrom(handle_, buffer, capacity, size, truncated, source);
  if (code == kWsaEconnreset) {
    // Windows' refusal, named where it can be: only the last destination's counts.
    const std::optional<Endpoint> refused = fromSockaddr(source);
    if (refused && *refused != lastDestination_) return kWsaEwouldblock;
    lastReport_ = {IcmpReport::Kind::kPortUnreachable, lastDestination_, std::nullopt};
    return code;
  }
  if (code == kWsaEwouldblock) {
    // A report may have come in since the queue was emptied above.
    return takeReports() ? kWsaEconnreset : code;
  }
  if (code != 0) return code;
  // A datagram always names its sender in the socket's own family.
  from = fromSockaddr(source).value_or(Endpoint{});
  return truncated ? kWsaEmsgsize : 0;
}

IcmpReport UdpSocket::takeIcmpReport() {
  if (isOpen()) takeReports();
  return std::exchange(lastReport_, {});
}

int UdpSocket::localEndpoint(Endpoint& local) const {
  if (!isOpen()) return kWsaEnotsock;
  sockaddr_storage address{};
  if (const int code = sys::localName(handle_, address)) return code;
  local = fromSockaddr(address).value_or(Endpoint{});
  return 0;
}

void UdpSocket::close() noexcept {
  if (isOpen()) sys::closeUdp(handle_);
  handle_ = sys::kNoHandle;
  lastDestination_ = {};
  lastReport_ = {};
  reportsSeenEmpty_ = false;
}

// Beside the socket, for its address conversions.
int sourceAddressFor(const Endpoint& to, IpAddress& address) {
  sys::Handle handle = sys::kNoHandle;
  if (!sys::openUdp(handle, systemFamily(familyOf(to)))) return kWsaEmfile;
  sockaddr_storage local{};
  int code = sys::connect(handle, toSockaddr(to));
  if (code == 0) code = sys::localName(handle, local);
  if (code == 0) {
    if (const std::optional<Endpoint> endpoint = fromSockaddr(local)) {
      address = addressOf(*endpoint);
    } else {
      code = kWsaEafnosupport;
    }
  }
  sys::closeUdp(handle);
  return code;
}

}  // namespace net
