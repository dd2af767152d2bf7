#pragma once
// A scripted UDP peer for the socket tests: a socket bound to a loopback
// address at a port the system picks. The test tells it what to do.

#include <cstdint>
#include <string>

#include "net/endpoint.h"
#include "net/socket.h"

namespace nettest {

inline constexpr std::uint32_t kLoopback = 0x7F000001;   // 127.0.0.1
inline constexpr std::uint32_t kLoopback2 = 0x7F000002;  // 127.0.0.2

struct Datagram {
  std::string bytes;
  net::Ipv4Endpoint from;
};

class UdpPeer {
 public:
  // Port 0: the system picks one. Throws std::runtime_error on failure, which
  // fails the test that made the peer.
  explicit UdpPeer(std::uint32_t address = kLoopback, std::uint16_t port = 0);

  const net::Ipv4Endpoint& endpoint() const noexcept { return endpoint_; }

  // The next datagram, waiting up to a second; throws when none comes.
  Datagram receive();
  void sendTo(const net::Ipv4Endpoint& to, const std::string& bytes);

 private:
  net::SocketLayer layer_;
  net::UdpSocket socket_;
  net::Ipv4Endpoint endpoint_;
};

// A loopback port with nobody on it: bound once by the system's choice, then
// released.
std::uint16_t closedPort();

// Bytes 0, 1, ..., 255, 0, 1, ...: every 8-bit value, zero bytes included.
std::string bytePattern(std::size_t size);

}  // namespace nettest
