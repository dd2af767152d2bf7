#pragma once
// A responder on 127.0.0.1 that lies in its NAT behaviour answers, on its
// own thread: it lists as its other endpoints, and writes as the source it
// saw, whatever it is told, and answers every request from the endpoint the
// request reached while writing that the asked one sent it. Beside it,
// sockets that count what the check sends to the endpoints it names.

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include "net/socket.h"
#include "probe/ip_address.h"

namespace checktest {

struct NatLies {
  // Listed as the primary address's other port, the other address's main
  // port and its other port; empty: not listed.
  std::optional<probe::Endpoint> otherPort = {};
  std::optional<probe::Endpoint> otherAddress = {};
  std::optional<probe::Endpoint> otherAddressAndPort = {};
  // Written as the source it saw (where the check sends its hairpin
  // datagram); empty: the true source.
  std::optional<probe::Endpoint> source = {};
};

// A socket bound on loopback that counts the datagrams it is sent.
class Counter {
 public:
  explicit Counter(const probe::Endpoint& at);
  ~Counter();
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  const probe::Endpoint& at() const { return at_; }
  int received() const { return received_; }

 private:
  net::SocketLayer layer_;
  net::UdpSocket socket_;
  probe::Endpoint at_;
  std::atomic<int> received_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class LyingNatResponder {
 public:
  explicit LyingNatResponder(const NatLies& lies);
  ~LyingNatResponder();
  LyingNatResponder(const LyingNatResponder&) = delete;
  LyingNatResponder& operator=(const LyingNatResponder&) = delete;

  probe::Endpoint endpoint() const { return endpoint_; }

 private:
  void serve();

  NatLies lies_;
  net::SocketLayer layer_;
  net::UdpSocket socket_;
  probe::Endpoint endpoint_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace checktest
