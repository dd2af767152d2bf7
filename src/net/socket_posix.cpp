// The system calls behind socket.cpp, on BSD sockets (Linux). Errors leave as
// Winsock numbers, so that a message reads the same as on Windows.
// linux/errqueue.h needs struct timespec declared first.
#include <time.h>
// clang-format off
#include <linux/errqueue.h>
// clang-format on
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "net/socket_error.h"
#include "net/socket_system.h"

namespace net {

int wsaFromErrno(int error) {
#define NET_FROM_ERRNO(name, number, text, ...)                    \
  for (const int same : std::initializer_list<int>{__VA_ARGS__}) { \
    if (same == error) return number;                              \
  }
  NET_WSA_ERRORS(NET_FROM_ERRNO)
#undef NET_FROM_ERRNO
  return error;  // no Winsock twin: the system's own number says more than a guess
}

}  // namespace net

namespace net::sys {

namespace {

int wsaFromResolver(int status) {
  switch (status) {
    // The name has no address of the family asked for: to the caller the
    // host is not there, and Windows' resolver reports both cases as "host
    // not found".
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

// The errors an ICMP report leaves pending on the socket (Linux's table of
// ICMP codes onto errno, plus time exceeded and parameter problem). A pending
// one fails the next send or receive once, whatever that call was doing, and
// is cleared by it.
bool isReportedError(int error) {
  switch (error) {
    case ECONNREFUSED:  // port unreachable
    case EHOSTUNREACH:  // host unreachable, time exceeded, filtered
    case EACCES:        // ICMPv6: administratively prohibited, policy, reject route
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

int fd(Handle handle) { return static_cast<int>(handle); }

constexpr int kIpv4Fragment = IP_PMTUDISC_DONT;
constexpr int kIpv4Probe = IP_PMTUDISC_PROBE;
constexpr int kIpv6Fragment = IPV6_PMTUDISC_DONT;
constexpr int kIpv6Probe = IPV6_PMTUDISC_PROBE;

// Milliseconds left until the deadline for poll(), rounded up so that the
// wait never ends before it.
int pollTimeout(UdpSocket::Deadline deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

}  // namespace

// BSD sockets need no start-up or clean-up.
void startLayer() {}
void stopLayer() noexcept {}

int resolve(const char* name, const addrinfo& hints, addrinfo*& answer) {
  const int status = ::getaddrinfo(name, nullptr, &hints, &answer);
  return status == 0 ? 0 : wsaFromResolver(status);
}

void freeResolved(addrinfo* answer) noexcept { ::freeaddrinfo(answer); }

bool openUdp(Handle& handle, int family) {
  // Close-on-exec: the socket must not leak into a program started from ours.
  const int socket = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  // Linux tells an unconnected UDP socket of ICMP reports only with
  // IP_RECVERR (IPV6_RECVERR); each report then waits in the socket's error
  // queue. An IPv6 socket stays IPv6: mapped IPv4 peers would mix the two
  // families' reports on one socket.
  // Each datagram stamped as the kernel takes it in (SO_TIMESTAMPNS): a round
  // trip then leaves out how late the program came to read it.
  const int on = 1;
  const bool ready =
      ::setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 &&
      (family == AF_INET6
           ? ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) == 0 &&
                 ::setsockopt(socket, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on) == 0
           : ::setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0);
  if (!ready) {
    ::close(socket);
    return false;
  }
  handle = socket;
  return true;
}

void closeUdp(Handle handle) noexcept {
  // An unconnected UDP socket answers ENOTCONN here, yet is marked shut for
  // sending all the same; nothing to act on.
  ::shutdown(fd(handle), SHUT_WR);
  // Not retried on EINTR: Linux has released the descriptor either way.
  ::close(fd(handle));
}

int setBroadcast(Handle handle, bool enabled) {
  const int value = enabled ? 1 : 0;
  if (::setsockopt(fd(handle), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0) {
    return wsaFromErrno(errno);
  }
  return 0;
}

int setHopLimit(Handle handle, int family, int hops) {
  const bool set =
      family == AF_INET6
          ? ::setsockopt(fd(handle), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops) == 0
          : ::setsockopt(fd(handle), IPPROTO_IP, IP_TTL, &hops, sizeof hops) == 0;
  return set ? 0 : wsaFromErrno(errno);
}

// IP_RECVERR queues every report, time exceeded too, with its sender.
bool reportsTimeExceeded() noexcept { return true; }

int setFragmenting(Handle handle, int family, bool allowed) {
  // PROBE rather than DO: the bit is set, and a path MTU learned from an
  // earlier report does not shrink what may be sent, so that each datagram
  // tests the path afresh.
  const int ok = family == AF_INET6
                     ? ::setsockopt(fd(handle), IPPROTO_IPV6, IPV6_MTU_DISCOVER,
                                    allowed ? &kIpv6Fragment : &kIpv6Probe, sizeof(int))
                     : ::setsockopt(fd(handle), IPPROTO_IP, IP_MTU_DISCOVER,
                                    allowed ? &kIpv4Fragment : &kIpv4Probe, sizeof(int));
  return ok == 0 ? 0 : wsaFromErrno(errno);
}

int pathMtu(Handle handle, int family, int& mtu) {
  socklen_t length = sizeof mtu;
  const int ok = family == AF_INET6
                     ? ::getsockopt(fd(handle), IPPROTO_IPV6, IPV6_MTU, &mtu, &length)
                     : ::getsockopt(fd(handle), IPPROTO_IP, IP_MTU, &mtu, &length);
  return ok == 0 ? 0 : wsaFromErrno(errno);
}

int setTrafficClass(Handle handle, int family, std::uint8_t trafficClass) {
  const int value = trafficClass;
  const bool set =
      family == AF_INET6
          ? ::setsockopt(fd(handle), IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value) == 0
          : ::setsockopt(fd(handle), IPPROTO_IP, IP_TOS, &value, sizeof value) == 0;
  return set ? 0 : wsaFromErrno(errno);
}

int reportTrafficClass(Handle handle, int family) {
  const int on = 1;
  const bool set =
      family == AF_INET6
          ? ::setsockopt(fd(handle), IPPROTO_IPV6, IPV6_RECVTCLASS, &on, sizeof on) == 0
          : ::setsockopt(fd(handle), IPPROTO_IP, IP_RECVTOS, &on, sizeof on) == 0;
  return set ? 0 : wsaFromErrno(errno);
}

int bind(Handle handle, const sockaddr_storage& local) {
  if (::bind(fd(handle), reinterpret_cast<const sockaddr*>(&local),
             static_cast<socklen_t>(addressLength(local))) != 0) {
    return wsaFromErrno(errno);
  }
  return 0;
}

int connect(Handle handle, const sockaddr_storage& remote) {
  if (::connect(fd(handle), reinterpret_cast<const sockaddr*>(&remote),
                static_cast<socklen_t>(addressLength(remote))) != 0) {
    return wsaFromErrno(errno);
  }
  return 0;
}

int localName(Handle handle, sockaddr_storage& local) {
  socklen_t length = sizeof local;
  if (::getsockname(fd(handle), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return wsaFromErrno(errno);
  }
  return 0;
}

int sendTo(Handle handle, const void* data, std::size_t size, const sockaddr_storage& to,
           std::size_t& sent) {
  // Linux fails a send with the pending error of an ICMP report, and clears
  // the pending error in doing so; the datagram did not leave. The report is
  // about an earlier datagram and stays queued for the receive, so send
  // again. A new report can only come from a new ICMP message, hence the
  // small bound; an error of the send itself repeats and is returned. (UDP
  // never raises SIGPIPE, so the flags stay 0.)
  constexpr int kAttempts = 3;
  for (int attempt = 0;;) {
    const ssize_t n = ::sendto(fd(handle), data, size, 0, reinterpret_cast<const sockaddr*>(&to),
                               static_cast<socklen_t>(addressLength(to)));
    if (n >= 0) {
      sent = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno == EINTR) continue;
    if (!isReportedError(errno) || ++attempt == kAttempts) return wsaFromErrno(errno);
  }
}

int waitReadable(Handle handle, UdpSocket::Deadline deadline, bool& readable, bool& reportQueued) {
  for (;;) {
    pollfd entry{fd(handle), POLLIN, 0};
    const int ready = ::poll(&entry, 1, pollTimeout(deadline));
    if (ready >= 0) {
      // POLLERR (a report is queued) counts: the receive takes it, so it
      // cannot wake the next wait again.
      readable = ready > 0;
      reportQueued = (entry.revents & POLLERR) != 0;
      return 0;
    }
    // A signal cut the wait short: wait again for the time left.
    if (errno != EINTR) return wsaFromErrno(errno);
  }
}

int waitAnyReadable(std::span<const Handle> handles, UdpSocket::Deadline deadline, bool& readable) {
  std::vector<pollfd> entries;
  entries.reserve(handles.size());
  for (const Handle handle : handles) entries.push_back({fd(handle), POLLIN, 0});
  for (;;) {
    const int ready = ::poll(entries.data(), entries.size(), pollTimeout(deadline));
    if (ready >= 0) {
      readable = ready > 0;
      return 0;
    }
    if (errno != EINTR) return wsaFromErrno(errno);
  }
}

int receiveFrom(Handle handle, void* buffer, std::size_t capacity, std::size_t& size,
                bool& truncated, sockaddr_storage& from, int& trafficClass,
                std::optional<std::chrono::system_clock::time_point>& arrival) {
  iovec data{buffer, capacity};
  // Room for the receive time and the traffic class, where the socket asked
  // for it.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // MSG_TRUNC: Linux cuts a longer datagram silently; with the flag it still
  // consumes it but returns its real length, so the overflow can be told.
  // MSG_DONTWAIT: what woke the wait may have been a report, now gone.
  const ssize_t n = ::recvmsg(fd(handle), &message, MSG_TRUNC | MSG_DONTWAIT);
  if (n < 0) {
    // A report's pending error: one that came after the caller emptied the
    // queue, or one the full receive buffer left no room to queue.
    if (errno == EAGAIN || errno == EWOULDBLOCK || isReportedError(errno)) return kWsaEwouldblock;
    return wsaFromErrno(errno);
  }
  const auto length = static_cast<std::size_t>(n);
  size = std::min(length, capacity);
  truncated = length > capacity;
  trafficClass = -1;
  arrival.reset();
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
      timespec time{};
      std::memcpy(&time, CMSG_DATA(header), sizeof time);
      arrival = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
    }
    // IPv4 gives the TOS as one byte, IPv6 the traffic class as an int.
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_TOS) {
      unsigned char tos = 0;
      std::memcpy(&tos, CMSG_DATA(header), sizeof tos);
      trafficClass = tos;
    } else if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_TCLASS) {
      int tclass = 0;
      std::memcpy(&tclass, CMSG_DATA(header), sizeof tclass);
      trafficClass = tclass & 0xFF;
    }
  }
  return 0;
}

bool takeReport(Handle handle, Report& report) {
  report = {};
  // Room for the report with its offender, and the receive time that comes
  // before it.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) +
                                CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in6))];
  msghdr message{};
  message.msg_name = &report.destination;
  message.msg_namelen = sizeof report.destination;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // Emptying the queue also clears the socket's pending error, so poll stops
  // saying POLLERR.
  for (;;) {
    if (::recvmsg(fd(handle), &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      const bool v4 = header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_RECVERR;
      const bool v6 = header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_RECVERR;
      if (!v4 && !v6) continue;
      sock_extended_err error;
      std::memcpy(&error, CMSG_DATA(header), sizeof error);
      // Local reports (a send too big for the path known so far) are no ICMP.
      if (error.ee_origin != (v6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP)) continue;
      report.type = error.ee_type;
      report.code = error.ee_code;
      // The offender's address follows the report (SO_EE_OFFENDER), as long
      // as the family's own address.
      const std::size_t offenderSize = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
      const std::size_t dataSize = header->cmsg_len - CMSG_LEN(0);
      if (dataSize >= sizeof error + offenderSize) {
        std::memcpy(&report.offender, CMSG_DATA(header) + sizeof error, offenderSize);
      }
      if (report.offender.ss_family != (v6 ? AF_INET6 : AF_INET)) report.offender = {};
      return true;
    }
    // A message without an ICMP report: take the next one.
    message.msg_namelen = sizeof report.destination;
    message.msg_controllen = sizeof control;
  }
}

}  // namespace net::sys
