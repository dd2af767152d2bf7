/*
 * Drives a loopback UDP server under load and provides the echo servers it is measured against.
 * driveProbes binds eight nonblocking sockets to distinct loopback addresses, sends the fixed
 * probe to the server port in sendmmsg batches, and drains replies with recvmmsg. It keeps a
 * per-source count of unanswered probes so that no source exceeds the window, and stops when every
 * probe is answered or replies stop. runEchoChild binds the port and echoes forever, either one
 * datagram per call or in batches.
 */
#include "udp_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

namespace bench {

namespace {

constexpr int kSources = 8;
constexpr int kBatch = 64;
const char kProbe[] = "DARED PORT CHECK\r\n";
// sizeof counts the terminating NUL, so subtracting one sends only the text.
constexpr std::size_t kProbeSize = sizeof kProbe - 1;

sockaddr_in loopback(std::uint32_t host, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(host);
  addr.sin_port = htons(port);
  return addr;
}

int sourceSocket(int index) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int size = 1 << 20;  // as the responder asks for
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  const sockaddr_in local = loopback(0x7F000010u + static_cast<std::uint32_t>(index), 0);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
  return fd;
}

}  // namespace

LoadResult driveProbes(std::uint16_t port, std::uint64_t total, int window) {
  std::array<int, kSources> fds{};
  std::array<int, kSources> outstanding{};
  for (int i = 0; i < kSources; ++i) fds[i] = sourceSocket(i);
  sockaddr_in server = loopback(INADDR_LOOPBACK, port);

  // Every batch entry points at the same probe and server address, so sending n entries sends n
  // identical probes; all sources share these arrays.
  std::array<mmsghdr, kBatch> out{};
  std::array<iovec, kBatch> outIov{};
  for (int i = 0; i < kBatch; ++i) {
    outIov[i] = {const_cast<char*>(kProbe), kProbeSize};
    out[i].msg_hdr.msg_iov = &outIov[i];
    out[i].msg_hdr.msg_iovlen = 1;
    out[i].msg_hdr.msg_name = &server;
    out[i].msg_hdr.msg_namelen = sizeof server;
  }
  std::vector<std::array<char, 64>> inBuffers(kBatch);
  std::array<mmsghdr, kBatch> in{};
  std::array<iovec, kBatch> inIov{};
  for (int i = 0; i < kBatch; ++i) {
    inIov[i] = {inBuffers[i].data(), inBuffers[i].size()};
    in[i].msg_hdr.msg_iov = &inIov[i];
    in[i].msg_hdr.msg_iovlen = 1;
  }

  LoadResult result;
  const auto start = std::chrono::steady_clock::now();
  auto lastProgress = start;
  while (result.answered < total) {
    for (int s = 0; s < kSources; ++s) {
      const std::uint64_t left = total - result.sent;
      // For example, a window of 100 with 80 outstanding and 1000 left gives min(20, 64) = 20.
      // Because left comes from sent, sending stops once total have gone out.
      const int room =
          std::min<std::int64_t>(window - outstanding[s], std::min<std::uint64_t>(left, kBatch));
      if (room <= 0) continue;
      // A partial or failed batch counts only what the kernel took; the rest is retried on the
      // next pass.
      const int n = ::sendmmsg(fds[s], out.data(), static_cast<unsigned>(room), 0);
      if (n > 0) {
        outstanding[s] += n;
        result.sent += static_cast<std::uint64_t>(n);
      }
    }
    std::array<pollfd, kSources> pfds{};
    for (int s = 0; s < kSources; ++s) pfds[s] = {fds[s], POLLIN, 0};
    if (::poll(pfds.data(), kSources, 100) > 0) {
      for (int s = 0; s < kSources; ++s) {
        if ((pfds[s].revents & POLLIN) == 0) continue;
        // Only the number of datagrams is counted; contents and senders are ignored, and replies
        // over 64 bytes are cut.
        const int n = ::recvmmsg(fds[s], in.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (n > 0) {
          outstanding[s] -= n;
          result.answered += static_cast<std::uint64_t>(n);
          lastProgress = std::chrono::steady_clock::now();
        }
      }
    }
    // Lost probes keep answered below total, so this timeout is the only exit when anything is
    // dropped.
    if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(1)) break;
  }
  // Time runs to the last reply, so the idle second before giving up does not lower rate().
  result.seconds = std::chrono::duration<double>(lastProgress - start).count();
  for (const int fd : fds) ::close(fd);
  return result;
}

bool waitForAnswer(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in server = loopback(INADDR_LOOPBACK, port);
  bool answered = false;
  // Twenty 100 ms polls give the two seconds the header states.
  for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
    ::sendto(fd, kProbe, kProbeSize, 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 100) == 1) {
      char buffer[64];
      answered = ::recv(fd, buffer, sizeof buffer, 0) > 0;
    }
  }
  ::close(fd);
  return answered;
}

int runEchoChild(const std::string& kind, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int size = 1 << 20;  // as the responder asks for
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  const sockaddr_in local = loopback(INADDR_LOOPBACK, port);
  // Exit codes are 1 when the port cannot be bound and 2 for an unknown kind; both serving loops
  // never return.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return 1;
  if (kind == "naive") {
    char buffer[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const auto n =
          ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n >= 0)
        ::sendto(fd, buffer, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from),
                 len);
    }
  }
  if (kind != "batched") return 2;
  std::vector<std::array<char, 2048>> buffers(kBatch);
  std::array<sockaddr_in, kBatch> peers{};
  std::array<iovec, kBatch> iov{};
  std::array<mmsghdr, kBatch> msgs{};
  for (;;) {
    // The headers are rebuilt on each pass because recvmmsg overwrites msg_namelen and the
    // previous pass shortened iov_len.
    for (int i = 0; i < kBatch; ++i) {
      iov[i] = {buffers[i].data(), buffers[i].size()};
      msgs[i].msg_hdr = {};
      msgs[i].msg_hdr.msg_name = &peers[i];
      msgs[i].msg_hdr.msg_namelen = sizeof peers[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_WAITFORONE blocks for the first datagram, then takes whatever else is already queued.
    const int n = ::recvmmsg(fd, msgs.data(), kBatch, MSG_WAITFORONE, nullptr);
    if (n <= 0) continue;
    // Each iov_len shrinks to the received length, so each datagram goes back unchanged to the
    // peer recvmmsg stored in msg_name.
    for (int i = 0; i < n; ++i) iov[i].iov_len = msgs[i].msg_len;
    ::sendmmsg(fd, msgs.data(), static_cast<unsigned>(n), 0);
  }
}

}  // namespace bench
