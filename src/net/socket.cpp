// The socket's state, checks and rules, for every platform; the system calls
// are in the platform's file behind socket_system.h.
#include "net/socket.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "net/socket_error.h"
#include "net/socket_system.h"
#include "probe/source_ports.h"

namespace net {

namespace {

// Threads of the check open sockets side by side, each holding the layer
// while a first holder keeps it started: the count is atomic (the start and
// the stop themselves happen on one thread, the first and the last holder's).
std::atomic<int> layerUsers{0};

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
    case 11:  // net unreachable for the type of service
      return Kind::kNetUnreachable;
    case 1:   // host unreachable
    case 7:   // host unknown
    case 12:  // host unreachable for the type of service
      return Kind::kHostUnreachable;
    case 9:   // net administratively prohibited
    case 10:  // host administratively prohibited
    case 13:  // communication administratively prohibited (filtered)
      return Kind::kProhibited;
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
    case 3:  // address unreachable
    case 5:  // source address failed ingress or egress policy
      return Kind::kHostUnreachable;
    case 1:  // communication administratively prohibited (filtered)
      return Kind::kProhibited;
    case 4:
      return Kind::kPortUnreachable;
    default:
      return Kind::kOther;
  }
}

}  // namespace

bool reportsTimeExceeded() noexcept { return sys::reportsTimeExceeded(); }

SocketLayer::SocketLayer() {
  if (layerUsers.fetch_add(1) != 0) return;
  try {
    sys::startLayer();
  } catch (...) {
    --layerUsers;  // no instance came to be: no destructor will count it down
    throw;
  }
}

SocketLayer::~SocketLayer() {
  if (layerUsers.fetch_sub(1) == 1) sys::stopLayer();
}

int systemResolve(const char* name, std::optional<probe::Family> family,
                  probe::IpAddress& address) {
  addrinfo hints{};
  hints.ai_family = family ? systemFamily(*family) : AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* answer = nullptr;
  if (const int code = sys::resolve(name, hints, answer)) return code;
  std::optional<probe::Endpoint> chosen;
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr || entry->ai_addrlen == 0) continue;
    sockaddr_storage storage{};
    std::memcpy(&storage, entry->ai_addr,
                std::min(static_cast<std::size_t>(entry->ai_addrlen), sizeof storage));
    const std::optional<probe::Endpoint> found = fromSockaddr(storage);
    if (!found) continue;
    // With no family asked for, the first IPv4 address, else the first one:
    // IPv4 is what the window probes.
    if (!chosen || found->family() == probe::Family::kIpv4) chosen = found;
    if (chosen->family() == probe::Family::kIpv4) break;
  }
  sys::freeResolved(answer);
  if (!chosen) return kWsaHostNotFound;
  address = chosen->address;
  return 0;
}

UdpSocket::~UdpSocket() { close(); }

bool UdpSocket::open(probe::Family family) {
  // A second open keeps the socket: opening another would leak the first.
  if (isOpen()) return true;
  if (!sys::openUdp(handle_, systemFamily(family))) return false;
  family_ = family;
  return true;
}

bool UdpSocket::isOpen() const noexcept { return handle_ != sys::kNoHandle; }

int UdpSocket::setBroadcast(bool enabled) {
  if (!isOpen()) return kWsaEnotsock;
  if (const int code = sys::setBroadcast(handle_, enabled)) return code;
  settings_.broadcast = enabled;
  return 0;
}

int UdpSocket::setHopLimit(int hops) {
  if (!isOpen()) return kWsaEnotsock;
  if (hops < 1 || hops > 255) return kWsaEinval;
  if (const int code = sys::setHopLimit(handle_, systemFamily(family_), hops)) return code;
  settings_.hopLimit = hops;
  return 0;
}

int UdpSocket::setFragmenting(Fragmenting fragmenting) {
  if (!isOpen()) return kWsaEnotsock;
  if (const int code = sys::setFragmenting(handle_, systemFamily(family_),
                                           fragmenting == Fragmenting::kAllowed)) {
    return code;
  }
  settings_.fragmenting = fragmenting;
  return 0;
}

int UdpSocket::setTrafficClass(std::uint8_t trafficClass) {
  if (!isOpen()) return kWsaEnotsock;
  if (const int code = sys::setTrafficClass(handle_, systemFamily(family_), trafficClass)) {
    return code;
  }
  settings_.trafficClass = trafficClass;
  return 0;
}

int UdpSocket::reportTrafficClass() {
  if (!isOpen()) return kWsaEnotsock;
  if (const int code = sys::reportTrafficClass(handle_, systemFamily(family_))) return code;
  settings_.reportTrafficClass = true;
  return 0;
}

int UdpSocket::apply(const Settings& settings) {
  // Each through its setter, which records it again.
  int code = 0;
  if (settings.broadcast) code = setBroadcast(*settings.broadcast);
  if (code == 0 && settings.hopLimit) code = setHopLimit(*settings.hopLimit);
  if (code == 0 && settings.fragmenting) code = setFragmenting(*settings.fragmenting);
  if (code == 0 && settings.trafficClass) code = setTrafficClass(*settings.trafficClass);
  if (code == 0 && settings.reportTrafficClass) code = reportTrafficClass();
  return code;
}

int UdpSocket::bind(const probe::Endpoint& local) {
  if (!isOpen()) return kWsaEnotsock;
  sockaddr_storage address;
  toSockaddr(local, family_, address);
  if (const int code = sys::bind(handle_, address)) return code;
  bound_ = true;
  if (local.port != 0) return 0;
  // The responder never answers a few ports of the system's ephemeral range
  // (three of Linux's): a socket that drew one would read as silence. It is
  // kept open until another is bound, so that each try draws a port not
  // drawn before; the list is short, so few tries ever follow.
  constexpr std::size_t kMostRefused = 32;
  std::vector<sys::Handle> refused;
  int code = 0;
  for (;;) {
    probe::Endpoint bound{};
    if ((code = localEndpoint(bound)) != 0 || !probe::isRefusedSourcePort(bound.port)) break;
    if (refused.size() == kMostRefused) {
      code = kWsaEaddrnotavail;
      break;
    }
    refused.push_back(std::exchange(handle_, sys::kNoHandle));
    const Settings settings = std::exchange(settings_, {});
    if (!sys::openUdp(handle_, systemFamily(family_))) {
      code = kWsaEmfile;
      break;
    }
    if ((code = apply(settings)) != 0 || (code = sys::bind(handle_, address)) != 0) break;
  }
  for (const sys::Handle handle : refused) sys::closeUdp(handle);
  if (code != 0) close();
  return code;
}

int UdpSocket::sendTo(const probe::Endpoint& to, const void* data, std::size_t size,
                      std::size_t& sent) {
  sent = 0;
  reportsSeenEmpty_ = false;  // the send may have cleared a report's pending error
  if (!isOpen()) return kWsaEnotsock;
  // Where the system would bind at the send, on the wildcard address: the
  // rule of bind holds for such a port too.
  if (!bound_) {
    if (const int code = bind({probe::IpAddress::any(family_), 0})) return code;
  }
  sockaddr_storage address;
  toSockaddr(to, family_, address);
  if (const int code = sys::sendTo(handle_, data, size, address, sent)) return code;
  // What was reported about the old destination says nothing about the new.
  if (to != lastDestination_) pending_ = {};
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

void UdpSocket::takeReports() {
  sys::Report report{};
  while (sys::takeReport(handle_, report)) {
    const std::optional<probe::Endpoint> destination = fromSockaddr(report.destination);
    if (destination != lastDestination_) continue;  // about an earlier destination
    const IcmpReport::Kind kind = destination->family() == probe::Family::kIpv6
                                      ? kindOfV6(report.type, report.code)
                                      : kindOf(report.type, report.code);
    // A refusal is the answer the caller waits for: no later report hides it.
    if (pending_.kind == IcmpReport::Kind::kPortUnreachable &&
        kind != IcmpReport::Kind::kPortUnreachable) {
      continue;
    }
    pending_ = {kind, *destination, std::nullopt};
    if (const std::optional<probe::Endpoint> offender = fromSockaddr(report.offender)) {
      pending_.offender = offender->address;
    }
  }
}

Receipt UdpSocket::pendingReceipt() {
  Receipt receipt;
  if (pending_.kind == IcmpReport::Kind::kNone) return receipt;
  receipt.kind = pending_.kind == IcmpReport::Kind::kPortUnreachable ? Receipt::Kind::kRefused
                                                                     : Receipt::Kind::kReport;
  receipt.report = std::exchange(pending_, {});
  return receipt;
}

Receipt UdpSocket::receive(void* buffer, std::size_t capacity) {
  Receipt receipt;
  if (!isOpen()) {
    receipt.kind = Receipt::Kind::kError;
    receipt.error = kWsaEnotsock;
    return receipt;
  }
  // Right after a wait that found no report queued there is none to take: a
  // report that comes in since fails the read below, which takes it then. This
  // spares each answered probe a system call.
  if (!std::exchange(reportsSeenEmpty_, false)) takeReports();
  if (pending_.kind == IcmpReport::Kind::kPortUnreachable) return pendingReceipt();

  sockaddr_storage source{};
  int trafficClass = -1;
  std::optional<std::chrono::system_clock::time_point> arrival;
  const int code = sys::receiveFrom(handle_, buffer, capacity, receipt.size, receipt.truncated,
                                    source, trafficClass, arrival);
  // The wall clock first, then the steady one: a pause between the two
  // reads can only make a kernel-stamped arrival later, never earlier than
  // the datagram came (an echo then before its packet left).
  const auto wallNow = std::chrono::system_clock::now();
  receipt.receivedAt = std::chrono::steady_clock::now();
  if (code == kWsaEconnreset) {
    // Windows' refusal, named where it can be: only the last destination's counts.
    const std::optional<probe::Endpoint> refused = fromSockaddr(source);
    if (refused && *refused != lastDestination_) return pendingReceipt();
    pending_ = {IcmpReport::Kind::kPortUnreachable, lastDestination_, std::nullopt};
    return pendingReceipt();
  }
  if (code == kWsaEwouldblock) {
    // A report may have come in since the queue was emptied above.
    takeReports();
    return pendingReceipt();
  }
  if (code != 0) {
    receipt.kind = Receipt::Kind::kError;
    receipt.error = code;
    return receipt;
  }
  receipt.kind = Receipt::Kind::kDatagram;
  // A datagram always names its sender in the socket's own family.
  receipt.from = fromSockaddr(source).value_or(probe::Endpoint{});
  if (trafficClass >= 0) receipt.trafficClass = static_cast<std::uint8_t>(trafficClass);
  if (arrival) {
    // The kernel's stamp is on the wall clock: moved onto the steady one by
    // how long ago it was.
    const auto age = wallNow - *arrival;
    receipt.receivedAt -= std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::max(age, decltype(age)::zero()));
    receipt.timing = Receipt::Timing::kKernel;
  }
  return receipt;
}

int UdpSocket::localEndpoint(probe::Endpoint& local) const {
  if (!isOpen()) return kWsaEnotsock;
  sockaddr_storage address{};
  if (const int code = sys::localName(handle_, address)) return code;
  local = fromSockaddr(address).value_or(probe::Endpoint{});
  return 0;
}

int waitAnyReadable(std::span<UdpSocket* const> sockets, UdpSocket::Deadline deadline,
                    bool& readable) {
  readable = false;
  std::vector<sys::Handle> handles;
  handles.reserve(sockets.size());
  for (UdpSocket* socket : sockets) {
    if (!socket->isOpen()) return kWsaEnotsock;
    // Which of them saw a report is not told: each receive looks for its own.
    socket->reportsSeenEmpty_ = false;
    handles.push_back(socket->handle_);
  }
  return sys::waitAnyReadable(handles, deadline, readable);
}

void UdpSocket::close() noexcept {
  if (isOpen()) sys::closeUdp(handle_);
  handle_ = sys::kNoHandle;
  settings_ = {};
  bound_ = false;
  lastDestination_ = {};
  pending_ = {};
  reportsSeenEmpty_ = false;
}

}  // namespace net
