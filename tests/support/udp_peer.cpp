/*
 * Wraps one system UDP socket for tests. The constructor binds it, redrawing system-chosen ports
 * the responder refuses, and keeps any socket or bind error in bindError_; after that, send,
 * receive and enableBroadcast only report failure. A test either calls send and receive itself, or
 * hands serve() a Script, and run() then receives, delays and answers datagrams on the peer's own
 * thread. The two threads share stop_, which the destructor sets to end run(), and served_, which
 * the test reads only after served() joins the thread.
 */
#include "support/udp_peer.h"

#include "probe/endpoint_text.h"
#include "probe/source_ports.h"

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <array>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

#ifdef _WIN32
using Handle = SOCKET;
constexpr Handle kNoSocket = INVALID_SOCKET;
constexpr int kSocketFlags = 0;
using SocketLength = int;
int lastError() { return WSAGetLastError(); }
void closeSocket(std::intptr_t socket) { closesocket(static_cast<SOCKET>(socket)); }
int pollOne(std::intptr_t socket, int timeoutMs) {
  WSAPOLLFD entry{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  return WSAPoll(&entry, 1, timeoutMs);
}
// Winsock must be started in every process that uses it; the peer's own
// start is never undone, so it outlives every peer.
void startSockets() {
  // A function-local static runs WSAStartup once per process, even with several threads; a failed
  // start is remembered, so every later peer throws too.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("peer: WSAStartup failed");
}
#else
using Handle = int;
constexpr Handle kNoSocket = -1;
// Not inherited by the programs a test starts (the responder).
constexpr int kSocketFlags = SOCK_CLOEXEC;
using SocketLength = socklen_t;
int lastError() { return errno; }
void closeSocket(std::intptr_t socket) { ::close(static_cast<int>(socket)); }
int pollOne(std::intptr_t socket, int timeoutMs) {
  pollfd entry{static_cast<int>(socket), POLLIN, 0};
  return ::poll(&entry, 1, timeoutMs);
}
void startSockets() {}
#endif

// socket_ is kept as std::intptr_t, which holds either platform's handle, and is turned back into
// a Handle at each system call.
Handle asHandle(std::intptr_t socket) { return static_cast<Handle>(socket); }

// Either family's address in one storage.
struct Address {
  sockaddr_storage storage{};
  SocketLength length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The family comes from the peer, not from the text, so an IPv4 text given to an IPv6 peer throws
// std::invalid_argument instead of being sent.
Address makeAddress(int family, const std::string& text, std::uint16_t port) {
  Address address;
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) != 1) {
      throw std::invalid_argument("peer: no IPv6 address: " + text);
    }
    address.length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) != 1) {
      throw std::invalid_argument("peer: no IPv4 address: " + text);
    }
    address.length = sizeof v4;
  }
  return address;
}

// The address, port and endpoint of a system address.
void describe(const sockaddr_storage& address, Datagram& into) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    into.fromPort = ntohs(v6.sin6_port);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &v6.sin6_addr, 16);
    into.from = {probe::IpAddress::fromIpv6(bytes, v6.sin6_scope_id), into.fromPort};
  } else {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    into.fromPort = ntohs(v4.sin_port);
    into.from = probe::Endpoint::ipv4(ntohl(v4.sin_addr.s_addr), into.fromPort);
  }
  into.fromAddress = text;
}

// Milliseconds left for a poll, never negative.
int msLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

Answer fixedReply(std::string reply) {
  return [reply = std::move(reply)](const Datagram&) { return reply; };
}

Answer observedAddressReply() {
  return [](const Datagram& datagram) {
    const bool v6 = datagram.fromAddress.find(':') != std::string::npos;
    return "OK " + (v6 ? "[" + datagram.fromAddress + "]" : datagram.fromAddress) + ":" +
           std::to_string(datagram.fromPort);
  };
}

UdpPeer::UdpPeer(const std::string& address, std::uint16_t port)
    : family_(address.find(':') != std::string::npos ? AF_INET6 : AF_INET) {
  startSockets();
  const Address local = makeAddress(family_, address, port);
  // The responder ignores a few ports of the system's ephemeral range
  // (probe::isRefusedSourcePort): a peer bound at the system's choice keeps
  // none of them, or a test's client would go unanswered by chance, one
  // socket in about 9400 (one run in ten of a test with a thousand sources).
  // Such a socket stays open until another is bound, so that each try draws
  // a port not drawn before.
  constexpr int kTries = 32;
  std::vector<std::intptr_t> refused;
  for (int tries = 0; tries < kTries; ++tries) {
    if (socket_ != -1) refused.push_back(socket_);
    // Reset on each try, so a socket() failure leaves no handle, and port_ stays 0 unless a bind
    // succeeded.
    socket_ = -1;
    port_ = 0;
    const Handle handle = ::socket(family_, SOCK_DGRAM | kSocketFlags, 0);
    if (handle == kNoSocket) {
      bindError_ = lastError();
      break;
    }
    socket_ = static_cast<std::intptr_t>(handle);
    if (::bind(handle, local.get(), local.length) != 0) {
      bindError_ = lastError();
      break;
    }
    sockaddr_storage bound{};
    SocketLength length = sizeof bound;
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&bound), &length);
    Datagram self;
    describe(bound, self);
    port_ = self.fromPort;
    endpoint_ = self.from;
    // An explicit port is never redrawn. With port 0 the loop ends at the first acceptable port;
    // if all 32 tries are refused, the last socket is kept.
    if (port != 0 || !probe::isRefusedSourcePort(port_)) break;
  }
  // Closed only now, after the kept socket is bound, so that no try could draw one of these ports
  // again.
  for (const std::intptr_t socket : refused) closeSocket(socket);
}

UdpPeer::UdpPeer(std::uint32_t address, std::uint16_t port)
    : UdpPeer(probe::toText(probe::IpAddress::fromIpv4(address)), port) {}

// stop_ is set before the join, so run() ends within one 50 ms poll slice or 20 ms sleep; joining
// before closing keeps the script thread off a closed socket.
UdpPeer::~UdpPeer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ != -1) closeSocket(socket_);
}

bool UdpPeer::enableBroadcast() {
  if (bindError_ != 0) return false;
  const int on = 1;
  return ::setsockopt(asHandle(socket_), SOL_SOCKET, SO_BROADCAST,
                      reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool UdpPeer::send(const std::string& address, std::uint16_t port, std::string_view bytes) {
  if (bindError_ != 0) return false;
  const Address to = makeAddress(family_, address, port);
  const auto sent = ::sendto(asHandle(socket_), bytes.data(), static_cast<int>(bytes.size()), 0,
                             to.get(), to.length);
  return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
}

void UdpPeer::sendTo(const probe::Endpoint& to, std::string_view bytes) {
  std::string address;
  if (to.family() == probe::Family::kIpv6) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, to.address.bytes.data(), text, sizeof text);
    address = text;
  } else {
    address = probe::toText(to.address);
  }
  if (!send(address, to.port, bytes)) {
    throw std::runtime_error("peer: send to " + address + " port " + std::to_string(to.port) +
                             " failed, code " + std::to_string(lastError()));
  }
}

// With wait 0, the single poll has a 0 ms timeout and msLeft is already 0, so only a datagram
// already queued is returned.
std::optional<Datagram> UdpPeer::receive(std::chrono::milliseconds wait) {
  if (bindError_ != 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Short slices, so that a script sees stop_ soon.
  for (;;) {
    const int ready = pollOne(socket_, std::min(msLeft(deadline), 50));
    if (ready > 0) break;
    if (ready < 0 || stop_ || msLeft(deadline) == 0) return std::nullopt;
  }
  sockaddr_storage from{};
  SocketLength length = sizeof from;
  const auto size = ::recvfrom(asHandle(socket_), buffer_.data(), static_cast<int>(buffer_.size()),
                               0, reinterpret_cast<sockaddr*>(&from), &length);
  if (size < 0) return std::nullopt;
  Datagram datagram;
  datagram.text.assign(buffer_.data(), static_cast<std::size_t>(size));
  describe(from, datagram);
  return datagram;
}

Datagram UdpPeer::receiveOne() {
  std::optional<Datagram> datagram = receive(std::chrono::seconds(1));
  if (!datagram) throw std::runtime_error("peer: no datagram within a second");
  return *datagram;
}

// thread_ stays joinable after a script ends, until served() or received() joins it; so a second
// serve() without either of those throws, even when the first script is done.
void UdpPeer::serve(Script script) {
  if (thread_.joinable()) throw std::logic_error("peer: a script is running already");
  served_.clear();
  stop_ = false;
  thread_ = std::thread([this, script = std::move(script)] { run(script); });
}

void UdpPeer::run(const Script& script) {
  for (int taken = 0; script.datagrams == 0 || taken < script.datagrams; ++taken) {
    std::optional<Datagram> datagram = receive(script.patience);
    if (!datagram) {
      // A counted script ends at its first timeout, keeping what it served so far; an endless one
      // ends only on stop_.
      if (stop_ || script.datagrams != 0) return;
      continue;  // serving until destroyed: keep waiting
    }
    if (script.datagrams != 0) served_.push_back(*datagram);
    // Most of the delay in short sleeps (a stop ends them), the last two
    // milliseconds spun: a sleep alone overshoots by a scheduler tick, and the
    // benchmarks need the delay known to well under that.
    const auto sendAt = std::chrono::steady_clock::now() + script.delay;
    // With a 10 ms delay the peer sleeps, in slices of at most 20 ms, until 8 ms have passed, then
    // spins the last 2 ms. With delay 0 both loops are skipped.
    const auto spinFrom = sendAt - std::chrono::milliseconds(2);
    while (!stop_ && std::chrono::steady_clock::now() < spinFrom) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          spinFrom - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
    while (!stop_ && std::chrono::steady_clock::now() < sendAt) {
    }
    if (stop_) return;
    // An answer of nullopt sends nothing; every copy goes back to the sender's address and port,
    // and send's result is not checked.
    if (const std::optional<std::string> reply = script.answer(*datagram)) {
      for (int copy = 0; copy < script.copies; ++copy) {
        send(datagram->fromAddress, datagram->fromPort, *reply);
      }
    }
  }
}

// A script with datagrams 0 ends only on stop_, which only the destructor sets, so for such a
// script this join does not return.
std::vector<Datagram> UdpPeer::served() {
  if (thread_.joinable()) thread_.join();
  return served_;
}

std::string UdpPeer::received() {
  const std::vector<Datagram> datagrams = served();
  return datagrams.empty() ? std::string() : datagrams.front().text;
}

std::uint16_t freeUdpPort() {
  const UdpPeer probe;
  if (probe.bindError() != 0) throw std::runtime_error("peer: no free loopback port");
  return probe.port();
}

std::string bytePattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 256);
  return bytes;
}

}  // namespace testsupport
