#pragma once
// A peer on 127.0.0.1 that answers every datagram with a fixed reply, at
// once or after a set hold, or reads nothing at all, on its own thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace bench {

class LoopbackPeer {
 public:
  enum class Mode { Answer, Silent };
  explicit LoopbackPeer(Mode mode, std::string reply = "OK 127.0.0.1:1",
                        std::chrono::microseconds hold = {});
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve();

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string reply_;
  std::chrono::microseconds hold_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A free UDP port on 127.0.0.1 at the time of asking.
std::uint16_t freeUdpPort();

}  // namespace bench
