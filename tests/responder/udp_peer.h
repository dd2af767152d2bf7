#pragma once
// A test's own UDP socket on loopback, bound where the test says.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace responder_test {

struct Received {
  std::string text;
  std::string fromAddress;
  std::uint16_t fromPort = 0;
};

class UdpPeer {
 public:
  // family AF_INET or AF_INET6; port 0 for any.
  UdpPeer(int family, const char* address, std::uint16_t port = 0);
  explicit UdpPeer(const char* address = "127.0.0.1") : UdpPeer(addressFamily(address), address) {}
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  int bindError() const { return bindError_; }  // errno of socket or bind, 0 when bound
  std::uint16_t port() const;

  bool enableBroadcast();
  bool send(const char* address, std::uint16_t port, std::string_view payload);
  // The next datagram, waiting at most `wait` for it.
  std::optional<Received> receive(std::chrono::milliseconds wait);

  static int addressFamily(const char* address);

 private:
  int fd_ = -1;
  int family_;
  int bindError_ = 0;
};

}  // namespace responder_test
