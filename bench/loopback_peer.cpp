#include "loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace bench {

namespace {

// Binding to port 0 lets the system choose; getsockname then reads back the port it gave.
int boundSocket(std::uint16_t port, std::uint16_t& chosen) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind on 127.0.0.1 failed");
  }
  chosen = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

LoopbackPeer::LoopbackPeer(Mode mode, std::string reply, std::chrono::microseconds hold)
    : reply_(std::move(reply)), hold_(hold) {
  fd_ = boundSocket(0, port_);
  if (mode == Mode::Answer) thread_ = std::thread([this] { serve(); });
}

LoopbackPeer::~LoopbackPeer() {
  stop_ = true;
  // The thread notices stop_ within one 50 ms poll; joining before closing keeps it from polling a
  // closed descriptor.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

void LoopbackPeer::serve() {
  char buffer[2048];
  pollfd pfd{fd_, POLLIN, 0};
  while (!stop_) {
    // Short polls so that the destructor is never kept waiting.
    if (::poll(&pfd, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const auto n =
        ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A failed read sends nothing and goes back to polling.
    if (n < 0) continue;
    if (hold_.count() > 0) {
      // Sleep most of the hold, then spin: a sleep alone overshoots by a
      // scheduler tick, and the hold must be known to well under that.
      const auto until = std::chrono::steady_clock::now() + hold_;
      std::this_thread::sleep_until(until - std::chrono::milliseconds(2));
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    ::sendto(fd_, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

std::uint16_t freeUdpPort() {
  std::uint16_t port = 0;
  ::close(boundSocket(0, port));
  return port;
}

}  // namespace bench
