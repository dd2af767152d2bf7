#pragma once
// The probe server of an end-to-end run: a scripted UDP peer on the loopback
// port the program under test was built against. It stands for the real
// responder and can be swapped for it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "net/socket.h"

namespace e2e {

class ProbePeer {
 public:
  explicit ProbePeer(std::uint16_t port);
  bool listening() const noexcept { return listening_; }

  struct Exchange {
    std::string datagram;
    std::string answer;
  };

  // Waits up to `patience` for one datagram and answers its sender with what
  // `reply` makes of the sender's endpoint.
  std::optional<Exchange> answerOne(std::string (*reply)(const net::Ipv4Endpoint& sender),
                                    std::chrono::milliseconds patience);

 private:
  net::UdpSocket socket_;
  bool listening_ = false;
};

// What the responder answers: the address and port the probe came from.
std::string observedAddressReply(const net::Ipv4Endpoint& sender);

}  // namespace e2e
