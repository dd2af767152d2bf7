#pragma once
// A media responder in small, on a loopback UdpPeer: a cookie for each
// request, an echo for each packet that carries it, numbered as the
// responder numbers them; or less, as the test says.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "probe/media_format.h"
#include "support/udp_peer.h"

namespace testsupport {

// What the peer does with the stream.
enum class Echoes { kAll, kEveryFifthLostOnTheWayBack, kNone, kNoCookie };

class MediaPeer {
 public:
  explicit MediaPeer(Echoes echoes = Echoes::kAll) {
    peer_.serve({[this, echoes](const Datagram& datagram) { return answer(datagram, echoes); },
                 std::chrono::milliseconds(0), 0});
  }
  std::uint16_t port() const { return peer_.port(); }

 private:
  std::optional<std::string> answer(const Datagram& datagram, Echoes echoes);

  static constexpr probe::MediaCookie kCookie{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::uint32_t echoed_ = 0;
  std::uint32_t received_ = 0;
  UdpPeer peer_;
};

}  // namespace testsupport
