/*
 * Answers each datagram the UdpPeer serves. A cookie request gets a cookie answer, and a media
 * packet carrying kCookie gets an echo. The Echoes mode drops some or all of these. A returned
 * nullopt means nothing is sent.
 */
#include "support/media_peer.h"

#include <span>

namespace testsupport {

namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<std::string> MediaPeer::answer(const Datagram& datagram, Echoes echoes) {
  if (const auto nonce = probe::parseCookieRequest(bytesOf(datagram.text))) {
    if (echoes == Echoes::kNoCookie) return std::nullopt;
    probe::CookieAnswerText text;
    // busy_ is given the number of cookie answers that came before this one, counting from 0.
    const std::optional<std::uint32_t> busy = busy_ ? busy_(cookies_) : std::nullopt;
    ++cookies_;
    const std::size_t size = probe::formatCookieAnswer(*nonce, kCookie, datagram.from, text, busy);
    return std::string(text.data(), size);
  }
  const auto packet = probe::parseMediaPacket(bytesOf(datagram.text));
  if (!packet || packet->cookie != kCookie || echoes == Echoes::kNone) return std::nullopt;
  probe::MediaEcho echo;
  echo.rtp = packet->rtp;
  // Echoes are numbered by this peer, not by the sender. With kEveryFifthLostOnTheWayBack, echoes
  // 4, 9, 14 and so on are dropped, while received_ still counts their packets.
  echo.rtp.sequence = static_cast<std::uint16_t>(echoed_++);
  echo.answeredSequence = packet->rtp.sequence;
  echo.sentMicros = packet->sentMicros;
  echo.received = ++received_;
  echo.jitterMicros = 0;
  // This peer reads no DSCP: the check must not guess one.
  echo.dscp = probe::kDscpUnknown;
  if (echoes == Echoes::kEveryFifthLostOnTheWayBack && echo.rtp.sequence % 5 == 4) {
    return std::nullopt;
  }
  if (edit_) edit_(echo);
  probe::MediaPacketBytes bytes;
  probe::formatMediaEcho(echo, bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace testsupport
