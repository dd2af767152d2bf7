/*
 * Wraps one datagram socket for tests. The constructor opens and binds it, recording errno instead
 * of throwing. send and receive then use it until the destructor closes it. Addresses travel as
 * text: fill turns them into sockaddr structures for binding and sending, and receive turns the
 * sender back into text.
 */
#include "udp_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace responder_test {

namespace {

// A sockaddr_in6 is large enough for either family, so one buffer serves both. The returned length
// tells the kernel which layout it holds.
socklen_t fill(int family, const char* address, std::uint16_t port, sockaddr_in6& storage) {
  std::memset(&storage, 0, sizeof storage);
  if (family == AF_INET6) {
    storage.sin6_family = AF_INET6;
    storage.sin6_port = htons(port);
    inet_pton(AF_INET6, address, &storage.sin6_addr);
    return sizeof(sockaddr_in6);
  }
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  inet_pton(AF_INET, address, &v4.sin_addr);
  return sizeof(sockaddr_in);
}

}  // namespace

int UdpPeer::addressFamily(const char* address) {
  return std::strchr(address, ':') != nullptr ? AF_INET6 : AF_INET;
}

// When socket fails, fd_ stays negative and bind is skipped. When bind fails, the descriptor stays
// open until the destructor. In both cases bindError reports the errno.
UdpPeer::UdpPeer(int family, const char* address, std::uint16_t port) : family_(family) {
  fd_ = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    bindError_ = errno;
    return;
  }
  sockaddr_in6 local;
  const socklen_t size = fill(family, address, port, local);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), size) != 0) bindError_ = errno;
}

UdpPeer::~UdpPeer() {
  if (fd_ >= 0) close(fd_);
}

std::uint16_t UdpPeer::port() const {
  sockaddr_in6 local{};
  socklen_t size = sizeof local;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
  return ntohs(local.sin6_port);  // at the same offset in sockaddr_in
}

bool UdpPeer::enableBroadcast() {
  const int on = 1;
  return setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool UdpPeer::send(const char* address, std::uint16_t port, std::string_view payload) {
  sockaddr_in6 to;
  const socklen_t size = fill(family_, address, port, to);
  return sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), size) ==
         static_cast<ssize_t>(payload.size());
}

std::optional<Received> UdpPeer::receive(std::chrono::milliseconds wait) {
  pollfd readable{fd_, POLLIN, 0};
  // Anything but one ready descriptor, whether a timeout or a poll error, gives no datagram.
  if (poll(&readable, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
  char buffer[2048];
  sockaddr_in6 from{};
  socklen_t fromSize = sizeof from;
  // MSG_DONTWAIT keeps recvfrom from blocking if nothing is left to read. A datagram longer than
  // the 2048-byte buffer is cut to that size.
  const ssize_t size = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&from), &fromSize);
  if (size < 0) return std::nullopt;
  Received received;
  received.text.assign(buffer, static_cast<std::size_t>(size));
  char text[INET6_ADDRSTRLEN] = {};
  // The sender's text form follows the family of the received address, not family_.
  if (from.sin6_family == AF_INET6) {
    inet_ntop(AF_INET6, &from.sin6_addr, text, sizeof text);
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(from).sin_addr, text, sizeof text);
  }
  received.fromAddress = text;
  received.fromPort = ntohs(from.sin6_port);
  return received;
}

}  // namespace responder_test
