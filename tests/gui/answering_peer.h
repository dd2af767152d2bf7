#pragma once
// A probe server on 127.0.0.1, on a port the system picks. It runs on its own
// thread because a press blocks the UI thread while it waits for the reply.

#include <cstdint>
#include <string>
#include <thread>

#include "net/socket.h"

namespace gui_test {

class AnsweringPeer {
 public:
  // Answers the first datagram with `reply`, sent back to its sender.
  explicit AnsweringPeer(std::string reply);
  ~AnsweringPeer();

  std::uint16_t port() const noexcept { return port_; }
  // Waits for the thread to finish (it gives up after a few seconds without
  // a datagram) and returns what it received.
  std::string received();

 private:
  void serve();

  std::string reply_;
  net::UdpSocket socket_;
  std::uint16_t port_ = 0;
  std::string received_;
  std::thread thread_;
};

}  // namespace gui_test
