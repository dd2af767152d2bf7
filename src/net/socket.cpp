// The socket's state, checks and rules, for every platform; the system calls
// are in the platform's file behind socket_system.h.
#include "net/socket.h"

#include <algorithm>
#include <cstring>
#include <utility>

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

sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = toNetwork(endpoint.address);
  address.sin_port = toNetwork(endpoint.port);
  return address;
}

Ipv4Endpoint fromSockaddr(const sockaddr_in& address) {
  return {fromNetwork(static_cast<std::uint32_t>(address.sin_addr.s_addr)),
          fromNetwork(static_cast<std::uint16_t>(address.sin_port))};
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

}  // namespace

SocketLayer::SocketLayer() {
  if (layerUsers == 0) sys::startLayer();
  ++layerUsers;
}

SocketLayer::~SocketLayer() {
  if (--layerUsers == 0) sys::stopLayer();
}

int systemResolveIpv4(const char* name, std::uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* answer = nullptr;
  if (const int code = sys::resolve(name, hints, answer)) return code;
  int code = kWsaHostNotFound;
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr &&
        entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in first;
      std::memcpy(&first, entry->ai_addr, sizeof first);
      address = fromSockaddr(first).address;
      code = 0;
      break;
    }
  }
  sys::freeResolved(answer);
  return code;
}

UdpSocket::~UdpSocket() { close(); }

bool UdpSocket::open() {
  // A second open keeps the socket: opening another would leak the first.
  if (isOpen()) return true;
  return sys::openUdp(handle_);
}

bool UdpSocket::isOpen() const noexcept { return handle_ != sys::kNoHandle; }

int UdpSocket::setBroadcast(bool enabled) {
  if (!isOpen()) return kWsaEnotsock;
  return sys::setBroadcast(handle_, enabled);
}

int UdpSocket::bind(const Ipv4Endpoint& local) {
  if (!isOpen()) return kWsaEnotsock;
  return sys::bind(handle_, toSockaddr(local));
}

int UdpSocket::sendTo(const Ipv4Endpoint& to, const void* data, std::size_t size,
                      std::size_t& sent) {
  sent = 0;
  if (!isOpen()) return kWsaEnotsock;
  if (const int code = sys::sendTo(handle_, data, size, toSockaddr(to), sent)) return code;
  // What was reported about the old destination says nothing about the new.
  if (to != lastDestination_) lastReport_ = {};
  lastDestination_ = to;
  return 0;
}

int UdpSocket::waitReadable(Deadline deadline, bool& readable) {
  readable = false;
  if (!isOpen()) return kWsaEnotsock;
  return sys::waitReadable(handle_, deadline, readable);
}

bool UdpSocket::takeReports() {
  bool refused = false;
  sys::Report report{};
  while (sys::takeReport(handle_, report)) {
    const Ipv4Endpoint destination = fromSockaddr(report.destination);
    if (destination != lastDestination_) continue;  // about an earlier destination
    lastReport_.kind = kindOf(report.type, report.code);
    lastReport_.destination = destination;
    lastReport_.offender =
        report.offender.sin_family == AF_INET ? fromSockaddr(report.offender).address : 0;
    refused = refused || lastReport_.kind == IcmpReport::Kind::kPortUnreachable;
  }
  return refused;
}

int UdpSocket::receiveFrom(void* buffer, std::size_t capacity, std::size_t& size,
                           Ipv4Endpoint& from) {
  size = 0;
  if (!isOpen()) return kWsaEnotsock;
  if (takeReports()) return kWsaEconnreset;

  sockaddr_in source{};
  bool truncated = false;
  const int code = sys::receiveFrom(handle_, buffer, capacity, size, truncated, source);
  if (code == kWsaEconnreset) {
    // Windows' refusal, named where it can be: only the last destination's counts.
    if (source.sin_family == AF_INET && fromSockaddr(source) != lastDestination_) {
      return kWsaEwouldblock;
    }
    lastReport_ = {IcmpReport::Kind::kPortUnreachable, lastDestination_, 0};
    return code;
  }
  if (code == kWsaEwouldblock) {
    // A report may have come in since the queue was emptied above.
    return takeReports() ? kWsaEconnreset : code;
  }
  if (code != 0) return code;
  from = fromSockaddr(source);
  return truncated ? kWsaEmsgsize : 0;
}

IcmpReport UdpSocket::takeIcmpReport() {
  if (isOpen()) takeReports();
  return std::exchange(lastReport_, {});
}

int UdpSocket::localEndpoint(Ipv4Endpoint& local) const {
  if (!isOpen()) return kWsaEnotsock;
  sockaddr_in address{};
  if (const int code = sys::localName(handle_, address)) return code;
  local = fromSockaddr(address);
  return 0;
}

void UdpSocket::close() noexcept {
  if (isOpen()) sys::closeUdp(handle_);
  handle_ = sys::kNoHandle;
  lastDestination_ = {};
  lastReport_ = {};
}

// Beside the socket, for its address conversions.
int sourceAddressFor(const Ipv4Endpoint& to, std::uint32_t& address) {
  sys::Handle handle = sys::kNoHandle;
  if (!sys::openUdp(handle)) return kWsaEmfile;
  sockaddr_in local{};
  int code = sys::connect(handle, toSockaddr(to));
  if (code == 0) code = sys::localName(handle, local);
  if (code == 0) address = fromSockaddr(local).address;
  sys::closeUdp(handle);
  return code;
}

}  // namespace net
