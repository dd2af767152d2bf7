// The socket layer over BSD sockets (Linux). Errors leave as Winsock numbers.
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "net/socket.h"
#include "net/socket_error.h"

namespace net {

namespace {

struct ErrnoMapping {
  int error;
  int wsa;
};

// errno onto the Winsock number of the same meaning, so that a message reads
// the same as on Windows.
constexpr ErrnoMapping kErrnoToWsa[] = {
    {EINTR, kWsaEintr},
    {EBADF, kWsaEbadf},
    {EACCES, kWsaEacces},
    {EPERM, kWsaEacces},  // a firewall rule refusing a send
    {EFAULT, kWsaEfault},
    {EINVAL, kWsaEinval},
    {EMFILE, kWsaEmfile},
    {ENFILE, kWsaEmfile},
    {EWOULDBLOCK, kWsaEwouldblock},
    {EINPROGRESS, kWsaEinprogress},
    {EALREADY, kWsaEalready},
    {ENOTSOCK, kWsaEnotsock},
    {EDESTADDRREQ, kWsaEdestaddrreq},
    {EMSGSIZE, kWsaEmsgsize},
    {EPROTOTYPE, kWsaEprototype},
    {ENOPROTOOPT, kWsaEnoprotoopt},
    {EPROTONOSUPPORT, kWsaEprotonosupport},
    {ESOCKTNOSUPPORT, kWsaEsocktnosupport},
    {EOPNOTSUPP, kWsaEopnotsupp},
    {EPFNOSUPPORT, kWsaEpfnosupport},
    {EAFNOSUPPORT, kWsaEafnosupport},
    {EADDRINUSE, kWsaEaddrinuse},
    {EADDRNOTAVAIL, kWsaEaddrnotavail},
    {ENETDOWN, kWsaEnetdown},
    {ENETUNREACH, kWsaEnetunreach},
    {ENETRESET, kWsaEnetreset},
    {ECONNABORTED, kWsaEconnaborted},
    {ECONNRESET, kWsaEconnreset},
    {ENOBUFS, kWsaEnobufs},
    {ENOMEM, kWsaEnobufs},
    {EISCONN, kWsaEisconn},
    {ENOTCONN, kWsaEnotconn},
    {EPIPE, kWsaEshutdown},
    {ESHUTDOWN, kWsaEshutdown},
    {ETIMEDOUT, kWsaEtimedout},
    {ECONNREFUSED, kWsaEconnrefused},
    {ELOOP, kWsaEloop},
    {ENAMETOOLONG, kWsaEnametoolong},
    {EHOSTDOWN, kWsaEhostdown},
    {EHOSTUNREACH, kWsaEhostunreach},
};

int wsaFromErrno(int error) {
  for (const ErrnoMapping& entry : kErrnoToWsa) {
    if (entry.error == error) return entry.wsa;
  }
  return error;  // no Winsock twin: the system's own number says more than a guess
}

int wsaFromResolver(int status) {
  switch (status) {
    // The name has no IPv4 address: to this IPv4-only client the host is not
    // there, and Windows' resolver reports both cases as "host not found".
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return kWsaHostNotFound;
    // A temporary failure (no answer from the name server) must not read as a
    // wrong name.
    case EAI_AGAIN:
      return kWsaTryAgain;
    case EAI_MEMORY:
      return kWsaEnobufs;
    case EAI_SYSTEM:
      return wsaFromErrno(errno);
    default:
      return kWsaNoRecovery;
  }
}

sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(endpoint.address);
  address.sin_port = htons(endpoint.port);
  return address;
}

Ipv4Endpoint fromSockaddr(const sockaddr_in& address) {
  return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// Milliseconds left until the deadline for poll(), rounded up so that the
// wait never ends before it.
int pollTimeout(UdpSocket::Deadline deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

// The errors an ICMP report leaves pending on the socket (Linux's table of
// ICMP codes onto errno, plus time exceeded and parameter problem). A pending
// one fails the next send or receive once, whatever that call was doing.
bool isReportedError(int error) {
  switch (error) {
    case ECONNREFUSED:  // port unreachable
    case EHOSTUNREACH:  // host unreachable, time exceeded, filtered
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENONET:
    case EMSGSIZE:  // fragmentation needed
    case ENOPROTOOPT:
    case EOPNOTSUPP:  // source route failed
    case EPROTO:      // parameter problem
      return true;
    default:
      return false;
  }
}

// Takes every queued error report off the socket. True when one of them says
// that a datagram to `destination` was refused (ICMP port unreachable); the
// others are about earlier datagrams or other hosts, and are dropped.
bool takeRefusal(int fd, const Ipv4Endpoint& destination) {
  bool refused = false;
  for (;;) {
    sockaddr_in original{};  // the destination of the datagram the report is about
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))];
    msghdr message{};
    message.msg_name = &original;
    message.msg_namelen = sizeof original;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;  // queue empty
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_RECVERR) continue;
      sock_extended_err report;
      std::memcpy(&report, CMSG_DATA(header), sizeof report);
      if (report.ee_origin == SO_EE_ORIGIN_ICMP && report.ee_errno == ECONNREFUSED &&
          fromSockaddr(original) == destination) {
        refused = true;
      }
    }
  }
  // Emptying the queue also clears the socket's pending error, so poll stops
  // saying POLLERR. (A pending error without a report, when the queue had no
  // room for one, is taken by the next recvmsg as ECONNREFUSED.)
  return refused;
}

}  // namespace

// BSD sockets need no start-up or clean-up, so there is nothing to count.
SocketLayer::SocketLayer() {}
SocketLayer::~SocketLayer() {}

int systemResolveIpv4(const char* name, std::uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* answer = nullptr;
  if (const int status = ::getaddrinfo(name, nullptr, &hints, &answer)) {
    return wsaFromResolver(status);
  }
  int code = kWsaHostNotFound;
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in first;
      std::memcpy(&first, entry->ai_addr, sizeof first);
      address = ntohl(first.sin_addr.s_addr);
      code = 0;
      break;
    }
  }
  ::freeaddrinfo(answer);
  return code;
}

UdpSocket::~UdpSocket() { close(); }

bool UdpSocket::open() {
  if (isOpen()) return true;
  // Close-on-exec: the socket must not leak into a program started from ours.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Linux tells an unconnected UDP socket of an ICMP error (port unreachable)
  // only with IP_RECVERR; the report then waits in the socket's error queue.
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool UdpSocket::isOpen() const noexcept { return handle_ >= 0; }

int UdpSocket::setBroadcast(bool enabled) {
  if (!isOpen()) return kWsaEnotsock;
  const int value = enabled ? 1 : 0;
  if (::setsockopt(handle_, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) {
    return wsaFromErrno(errno);
  }
  return 0;
}

int UdpSocket::bind(const Ipv4Endpoint& local) {
  if (!isOpen()) return kWsaEnotsock;
  const sockaddr_in address = toSockaddr(local);
  if (::bind(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return wsaFromErrno(errno);
  }
  return 0;
}

int UdpSocket::sendTo(const Ipv4Endpoint& to, const void* data, std::size_t size,
                      std::size_t& sent) {
  sent = 0;
  if (!isOpen()) return kWsaEnotsock;
  const sockaddr_in address = toSockaddr(to);
  // Linux fails a send with the pending error of an ICMP report, and clears
  // the pending error in doing so; the datagram did not leave. The report is
  // about an earlier datagram and stays queued for the receive, so send
  // again. A new report can only come from a new ICMP message, hence the
  // small bound; an error of the send itself repeats and is returned. (UDP
  // never raises SIGPIPE, so the flags stay 0.)
  constexpr int kAttempts = 3;
  for (int attempt = 0;;) {
    const ssize_t n = ::sendto(handle_, data, size, 0, reinterpret_cast<const sockaddr*>(&address),
                               sizeof address);
    if (n >= 0) {
      sent = static_cast<std::size_t>(n);
      lastDestination_ = to;
      return 0;
    }
    if (errno == EINTR) continue;
    if (!isReportedError(errno) || ++attempt == kAttempts) return wsaFromErrno(errno);
  }
}

int UdpSocket::waitReadable(Deadline deadline, bool& readable) {
  readable = false;
  if (!isOpen()) return kWsaEnotsock;
  for (;;) {
    pollfd entry{handle_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, pollTimeout(deadline));
    if (ready >= 0) {
      // POLLERR (an error report is queued) counts: receiveFrom takes it, so
      // it cannot wake the next wait again.
      readable = ready > 0;
      return 0;
    }
    // A signal cut the wait short: wait again for the time left.
    if (errno != EINTR) return wsaFromErrno(errno);
  }
}

int UdpSocket::receiveFrom(void* buffer, std::size_t capacity, std::size_t& size,
                           Ipv4Endpoint& from) {
  size = 0;
  if (!isOpen()) return kWsaEnotsock;
  if (takeRefusal(handle_, lastDestination_)) return kWsaEconnreset;

  sockaddr_in source{};
  iovec data{buffer, capacity};
  msghdr message{};
  message.msg_name = &source;
  message.msg_namelen = sizeof source;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  // MSG_TRUNC: Linux cuts a longer datagram silently; with the flag it still
  // consumes it but returns its real length, so the overflow can be told.
  // MSG_DONTWAIT: what woke the wait may have been an error report, now gone.
  const ssize_t n = ::recvmsg(handle_, &message, MSG_TRUNC | MSG_DONTWAIT);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWsaEwouldblock;
    // A pending report's error: one that arrived after the queue was emptied
    // above, or one the full receive buffer left no room to queue. The call
    // cleared it; the datagrams behind it are read at the next call.
    if (isReportedError(errno)) {
      return takeRefusal(handle_, lastDestination_) ? kWsaEconnreset : kWsaEwouldblock;
    }
    return wsaFromErrno(errno);
  }
  from = fromSockaddr(source);
  const auto length = static_cast<std::size_t>(n);
  size = std::min(length, capacity);
  return length > capacity ? kWsaEmsgsize : 0;
}

int UdpSocket::localEndpoint(Ipv4Endpoint& local) const {
  if (!isOpen()) return kWsaEnotsock;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return wsaFromErrno(errno);
  }
  local = fromSockaddr(address);
  return 0;
}

void UdpSocket::close() noexcept {
  if (!isOpen()) return;
  // An unconnected UDP socket answers ENOTCONN here, yet is marked shut for
  // sending all the same; nothing to act on.
  ::shutdown(handle_, SHUT_WR);
  // Not retried on EINTR: Linux has released the descriptor either way.
  ::close(handle_);
  handle_ = -1;
  lastDestination_ = {};
}

}  // namespace net
