#pragma once
// One scripted UDP peer for every test suite and the benchmarks: a socket of
// its own, on the system's sockets directly (not on the code under test),
// bound where the test says, by default to 127.0.0.1 at a port the system
// picks. The test drives it from its own thread, or hands it a script that
// runs on the peer's thread while the test blocks (a press waits for its
// reply on the test's thread).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "probe/ip_address.h"

namespace testsupport {

inline constexpr std::uint32_t kLoopback = 0x7F000001;   // 127.0.0.1
inline constexpr std::uint32_t kLoopback2 = 0x7F000002;  // 127.0.0.2

struct Datagram {
  std::string text;
  std::string fromAddress;  // "127.0.0.1", "::1"
  std::uint16_t fromPort = 0;
  probe::Endpoint from;  // the sender
};

// What the peer sends back for a datagram it received; nullopt sends nothing.
using Answer = std::function<std::optional<std::string>(const Datagram&)>;
Answer fixedReply(std::string reply);
// What the responder answers: "OK a.b.c.d:port" or "OK [v6]:port" of the sender.
Answer observedAddressReply();

struct Script {
  Answer answer;
  // How long the peer holds each answer back after the datagram came.
  std::chrono::milliseconds delay{0};
  // Datagrams to take before the script ends; 0: until the peer is destroyed
  // (such a script keeps no record of them).
  int datagrams = 1;
  // How long the peer waits for the next datagram before it gives up.
  std::chrono::milliseconds patience{10000};
  // How many times each answer is sent: more than once floods the sender.
  int copies = 1;
};

class UdpPeer {
 public:
  // An IPv6 address (one with a ':') makes an IPv6 socket. Port 0: the
  // system's choice, never a source port the responder refuses. A socket or
  // bind failure is kept for bindError(); everything else then fails.
  explicit UdpPeer(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  explicit UdpPeer(std::uint32_t address, std::uint16_t port = 0);
  ~UdpPeer();  // ends a running script, then closes
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  // The system's error code of socket or bind (errno; Winsock's number on
  // Windows); 0 when bound.
  int bindError() const noexcept { return bindError_; }
  std::uint16_t port() const noexcept { return port_; }
  // The bound address and port.
  probe::Endpoint endpoint() const noexcept { return endpoint_; }

  // SO_BROADCAST, for datagrams to a broadcast address.
  bool enableBroadcast();
  bool send(const std::string& address, std::uint16_t port, std::string_view bytes);
  // Throws std::runtime_error unless all of bytes left.
  void sendTo(const probe::Endpoint& to, std::string_view bytes);
  // The next datagram, waiting at most `wait` for it (0: only what is queued).
  std::optional<Datagram> receive(std::chrono::milliseconds wait);
  // The next datagram within a second; throws std::runtime_error when none.
  Datagram receiveOne();

  // Runs the script on the peer's own thread; one script at a time, and the
  // test leaves the socket to it until served() returns.
  void serve(Script script);
  // Waits for the script to end and returns what it received.
  std::vector<Datagram> served();
  // The first datagram the script received, "" when none came.
  std::string received();

 private:
  void run(const Script& script);

  std::intptr_t socket_ = -1;
  int family_ = 0;
  int bindError_ = 0;
  std::uint16_t port_ = 0;
  probe::Endpoint endpoint_{};
  std::atomic<bool> stop_{false};
  std::vector<Datagram> served_;
  std::vector<char> buffer_ = std::vector<char>(65536);  // one receive's bytes
  std::thread thread_;
};

// A loopback port with nobody on it: bound once at the system's choice, then
// released. Nothing keeps another program from taking it meanwhile.
std::uint16_t freeUdpPort();

// Bytes 0, 1, ..., 255, 0, 1, ...: every 8-bit value, zero bytes included.
std::string bytePattern(std::size_t size);

}  // namespace testsupport
