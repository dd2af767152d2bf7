#pragma once
// A media responder in small, on a loopback UdpPeer: a cookie for each
// request, an echo for each packet that carries it, numbered as the
// responder numbers them; or less, as the test says.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "probe/media_format.h"
#include "support/udp_peer.h"

namespace testsupport {

// What the peer does with the stream.
enum class Echoes { kAll, kEveryFifthLostOnTheWayBack, kNone, kNoCookie };

// A peer that lies: each echo edited as it leaves.
using EchoEdit = std::function<void(probe::MediaEcho&)>;

// The BUSY seconds of the nth cookie answer (from 0); none: not busy.
using BusyAnswers = std::function<std::optional<std::uint32_t>(int)>;

class MediaPeer {
 public:
  // Each echo sent `copies` times: more than once is a flood. The cookie
  // answers busy says BUSY with its seconds, as a responder whose session
  // for the source is taken.
  explicit MediaPeer(Echoes echoes = Echoes::kAll, EchoEdit edit = {}, int copies = 1,
                     BusyAnswers busy = {})
      : edit_(std::move(edit)), busy_(std::move(busy)) {
    peer_.serve({[this, echoes](const Datagram& datagram) { return answer(datagram, echoes); },
                 std::chrono::milliseconds(0), 0, std::chrono::milliseconds(10000), copies});
  }
  std::uint16_t port() const { return peer_.port(); }

 private:
  std::optional<std::string> answer(const Datagram& datagram, Echoes echoes);

  static constexpr probe::MediaCookie kCookie{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::uint32_t echoed_ = 0;
  std::uint32_t received_ = 0;
  EchoEdit edit_;
  BusyAnswers busy_;
  int cookies_ = 0;
  UdpPeer peer_;
};

}  // namespace testsupport
