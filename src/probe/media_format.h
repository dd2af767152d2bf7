#pragma once
// The media path: a call's RTP stream to the responder's media port, echoed
// back, after a return-routability check.
//
// The check first asks for a cookie from the very socket it will stream
// from; the responder answers with a cookie bound to that source address and
// port and to the time it was made. Only media packets that carry a valid
// cookie are echoed, so nothing is ever echoed to an address that did not
// receive its cookie: a forged source gets nothing.
//
//   cookie request  "DARED MEDIA <nonce>" CR LF, then '.' up to kCookieRequestSize
//   cookie answer   "COOKIE <nonce> <cookie, 40 hex digits> <source address:port>"
//   media packet    RTP (version 2, payload type 0), 160 bytes of payload:
//                   "DRMP", the cookie, the check's send time, zeros
//   echo            the same size: RTP, then "DRME", what the responder saw
//
// Every field is big-endian (network order). The cookie is opaque here: the
// responder alone makes and checks it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "probe/endpoint_text.h"
#include "probe/ip_address.h"

namespace probe {

// G.711 at 8000 samples a second, 20 ms a packet: 160 bytes of payload after
// the 12-byte RTP header with no CSRC, extension or padding.
// The responder's media port unless it is told another: RTP's registered port.
inline constexpr std::uint16_t kDefaultMediaPort = 5004;
inline constexpr std::size_t kRtpHeaderSize = 12;
inline constexpr std::size_t kMediaPayloadSize = 160;
inline constexpr std::size_t kMediaPacketSize = kRtpHeaderSize + kMediaPayloadSize;
inline constexpr std::uint8_t kMediaPayloadType = 0;  // PCMU
inline constexpr std::uint32_t kMediaClockRate = 8000;
inline constexpr std::uint32_t kMediaSamplesPerPacket = 160;

// The cookie: when it was made (the responder's seconds) and a keyed hash.
inline constexpr std::size_t kMediaCookieSize = 4 + 16;
using MediaCookie = std::array<std::uint8_t, kMediaCookieSize>;
using MediaNonce = std::uint64_t;

// The request is as large as a media packet, so the answer, which is
// smaller, is never larger than what asked for it.
inline constexpr std::size_t kCookieRequestSize = kMediaPacketSize;
inline constexpr std::size_t kMaxCookieAnswerSize =
    7 + 16 + 1 + 2 * kMediaCookieSize + 1 + kMaxEndpointText;
static_assert(kMaxCookieAnswerSize <= kCookieRequestSize);

// An echo without a DSCP: the system did not say what the packet carried.
inline constexpr std::uint8_t kDscpUnknown = 0xff;

using CookieRequestText = std::array<char, kCookieRequestSize>;
using CookieAnswerText = std::array<char, kMaxCookieAnswerSize>;
using MediaPacketBytes = std::array<std::uint8_t, kMediaPacketSize>;

struct CookieAnswer {
  MediaNonce nonce = 0;
  MediaCookie cookie{};
  std::string_view source;  // the source the responder saw; points into the datagram
};

// What the RTP header says; version 2, payload type 0, no CSRC, extension or
// padding always.
struct RtpHeader {
  bool marker = false;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  friend bool operator==(const RtpHeader&, const RtpHeader&) = default;
};

// check -> responder. The payload: "DRMP" (4), the cookie (20), the check's
// send time in microseconds of its own clock (8, echoed as it came), then
// zeros to 160.
struct MediaPacket {
  RtpHeader rtp;
  MediaCookie cookie{};
  std::uint64_t sentMicros = 0;
  friend bool operator==(const MediaPacket&, const MediaPacket&) = default;
};

// responder -> check, one for each packet echoed, as large as it. The RTP
// header: the answered packet's marker, timestamp and SSRC; the sequence is
// the responder's own, 0 for the first echo of a session and one up for each
// echo after it, so the check sees loss and reordering on the way back. The
// payload: "DRME" (4), the answered packet's sequence (2), its send time as
// it came (8), the packets the responder received in this session, this one
// included (4), its interarrival jitter for them in microseconds (4; RFC 3550
// section 6.4.1's J, timestamps at 8000 a second), the DSCP the packet
// arrived with (1; kDscpUnknown when the system did not say), then zeros to
// 160.
struct MediaEcho {
  RtpHeader rtp;
  std::uint16_t answeredSequence = 0;
  std::uint64_t sentMicros = 0;
  std::uint32_t received = 0;
  std::uint32_t jitterMicros = 0;
  std::uint8_t dscp = kDscpUnknown;  // 0 to 63, or kDscpUnknown
  friend bool operator==(const MediaEcho&, const MediaEcho&) = default;
};

void formatCookieRequest(MediaNonce nonce, CookieRequestText& out);
std::size_t formatCookieAnswer(MediaNonce nonce, const MediaCookie& cookie, const Endpoint& source,
                               CookieAnswerText& out);
void formatMediaPacket(const MediaPacket& packet, MediaPacketBytes& out);
void formatMediaEcho(const MediaEcho& echo, MediaPacketBytes& out);

// Strict: nullopt for anything but the exact shape above (the request and
// the packets at exactly their size, every padding byte as written).
std::optional<MediaNonce> parseCookieRequest(std::span<const std::uint8_t> datagram);
std::optional<CookieAnswer> parseCookieAnswer(std::span<const std::uint8_t> datagram);
std::optional<MediaPacket> parseMediaPacket(std::span<const std::uint8_t> datagram);
// Also nullopt for a DSCP above 63 other than kDscpUnknown.
std::optional<MediaEcho> parseMediaEcho(std::span<const std::uint8_t> datagram);

}  // namespace probe
