/*
 * Writes and reads the four datagrams of the media check: the text cookie request and answer, and
 * the fixed-size RTP media packet and its echo. The text messages go through TextWriter and
 * TextReader. The binary ones share writeRtp and readRtp for the 12-byte header, then place or
 * pick each field at a fixed payload offset, big-endian through putBig and getBig. The request
 * formatter pads with '.' and the binary formatters zero-fill the whole buffer first, because the
 * matching parsers reject any byte after the last field that is not that filler.
 */
#include "probe/media_format.h"

#include <algorithm>
#include <string>

#include "probe/text_reader.h"
#include "probe/text_writer.h"

namespace probe {

namespace {

constexpr std::string_view kRequestPrefix = "DARED MEDIA ";
constexpr std::string_view kAnswerPrefix = "COOKIE ";
constexpr char kPadding = '.';
constexpr std::string_view kPacketMagic = "DRMP";
constexpr std::string_view kEchoMagic = "DRME";
constexpr std::uint8_t kVersion2 = 0x80;  // version 2, no padding, no extension, no CSRC
// The marker is the top bit of RTP byte 1; the payload type takes the low seven bits.
constexpr std::uint8_t kMarkerBit = 0x80;

// Where the fields lie in the payload.
constexpr std::size_t kPacketCookieAt = 4;
// Offsets count from the payload start, not the datagram: cookie 4 to 24, send time 24 to 32, so
// kPacketEnd is 32.
constexpr std::size_t kPacketSentAt = kPacketCookieAt + kMediaCookieSize;
constexpr std::size_t kPacketEnd = kPacketSentAt + 8;
// Echo layout: answered sequence at 4, send time at 6, received count at 14, jitter at 18, DSCP at
// 22, so the fields end at 23 and the rest stays zero.
constexpr std::size_t kEchoSequenceAt = 4;
constexpr std::size_t kEchoSentAt = kEchoSequenceAt + 2;
constexpr std::size_t kEchoReceivedAt = kEchoSentAt + 8;
constexpr std::size_t kEchoJitterAt = kEchoReceivedAt + 4;
constexpr std::size_t kEchoDscpAt = kEchoJitterAt + 4;
constexpr std::size_t kEchoEnd = kEchoDscpAt + 1;
// Every field offset used below lies inside the 160-byte payload, so the fixed-offset reads and
// writes cannot pass its end.
static_assert(kPacketEnd <= kMediaPayloadSize && kEchoEnd <= kMediaPayloadSize);

// A view over the same bytes, valid only while the datagram lives.
std::string_view asText(std::span<const std::uint8_t> datagram) {
  return {reinterpret_cast<const char*>(datagram.data()), datagram.size()};
}

// Most significant byte first: the loop fills from the last index down, taking the low byte each
// time, so a uint16_t 0x1234 at 2 gives out[2]=0x12, out[3]=0x34.
template <typename T>
void putBig(std::span<std::uint8_t> out, std::size_t at, T value) {
  for (std::size_t i = sizeof(T); i-- > 0;) {
    out[at + i] = static_cast<std::uint8_t>(value & 0xff);
    value = static_cast<T>(value >> 8);
  }
}

// Shifts the bytes in one by one, so 0x12, 0x34 read back as 0x1234; callers keep at + sizeof(T)
// inside the span.
template <typename T>
T getBig(std::span<const std::uint8_t> in, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | in[at + i]);
  return value;
}

// Fills exactly the 12 header bytes: version byte, marker with payload type 0, sequence at 2,
// timestamp at 4, SSRC at 8.
void writeRtp(const RtpHeader& rtp, MediaPacketBytes& out) {
  out[0] = kVersion2;
  out[1] = static_cast<std::uint8_t>((rtp.marker ? kMarkerBit : 0) | kMediaPayloadType);
  putBig(out, 2, rtp.sequence);
  putBig(out, 4, rtp.timestamp);
  putBig(out, 8, rtp.ssrc);
}

// The header, when the datagram is a whole packet of ours with `magic` first
// in its payload and nothing but zeros after `end`.
std::optional<RtpHeader> readRtp(std::span<const std::uint8_t> datagram, std::string_view magic,
                                 std::size_t end) {
  // The size must be exactly kMediaPacketSize and the first byte exactly kVersion2; the marker bit
  // is masked off before the payload type is compared.
  if (datagram.size() != kMediaPacketSize || datagram[0] != kVersion2 ||
      (datagram[1] & ~kMarkerBit) != kMediaPayloadType) {
    return std::nullopt;
  }
  const std::span<const std::uint8_t> payload = datagram.subspan(kRtpHeaderSize);
  // The payload is always 160 bytes here, so taking the magic's length from it stays in range.
  if (asText(payload.first(magic.size())) != magic) return std::nullopt;
  // Any nonzero byte from `end` to the payload's end rejects the datagram.
  if (std::any_of(payload.begin() + static_cast<std::ptrdiff_t>(end), payload.end(),
                  [](std::uint8_t byte) { return byte != 0; })) {
    return std::nullopt;
  }
  return RtpHeader{(datagram[1] & kMarkerBit) != 0, getBig<std::uint16_t>(datagram, 2),
                   getBig<std::uint32_t>(datagram, 4), getBig<std::uint32_t>(datagram, 8)};
}

std::span<std::uint8_t> payloadOf(MediaPacketBytes& out) {
  return std::span<std::uint8_t>(out).subspan(kRtpHeaderSize);
}

}  // namespace

// The CR LF ends the text; '.' then fills the rest, so the request is always kCookieRequestSize
// bytes, as large as a media packet.
void formatCookieRequest(MediaNonce nonce, CookieRequestText& out) {
  TextWriter writer(out);
  writer.text(kRequestPrefix);
  writer.hex64(nonce);
  writer.text("\r\n");
  while (writer.size() < out.size()) writer.put(kPadding);
}

// The answer is not padded: the returned count is the length to send, and the buffer past it holds
// whatever was there.
std::size_t formatCookieAnswer(MediaNonce nonce, const MediaCookie& cookie, const Endpoint& source,
                               CookieAnswerText& out) {
  EndpointText sourceBuffer;
  TextWriter writer(out);
  writer.text(kAnswerPrefix);
  writer.hex64(nonce);
  writer.put(' ');
  // Two hex digits a byte, so the 20-byte cookie becomes the 40 digits parseCookieAnswer requires.
  writer.hexBytes({reinterpret_cast<const char*>(cookie.data()), cookie.size()});
  writer.put(' ');
  writer.text(endpointText(source, sourceBuffer));
  return writer.size();
}

void formatMediaPacket(const MediaPacket& packet, MediaPacketBytes& out) {
  // Zeroing first leaves every byte after kPacketEnd zero, which readRtp demands.
  out.fill(0);
  writeRtp(packet.rtp, out);
  const std::span<std::uint8_t> payload = payloadOf(out);
  std::copy(kPacketMagic.begin(), kPacketMagic.end(), payload.begin());
  std::copy(packet.cookie.begin(), packet.cookie.end(), payload.begin() + kPacketCookieAt);
  putBig(payload, kPacketSentAt, packet.sentMicros);
}

void formatMediaEcho(const MediaEcho& echo, MediaPacketBytes& out) {
  out.fill(0);
  writeRtp(echo.rtp, out);
  const std::span<std::uint8_t> payload = payloadOf(out);
  std::copy(kEchoMagic.begin(), kEchoMagic.end(), payload.begin());
  putBig(payload, kEchoSequenceAt, echo.answeredSequence);
  putBig(payload, kEchoSentAt, echo.sentMicros);
  putBig(payload, kEchoReceivedAt, echo.received);
  putBig(payload, kEchoJitterAt, echo.jitterMicros);
  // One byte, stored directly; parseMediaEcho accepts only 0 to 63 or kDscpUnknown.
  payload[kEchoDscpAt] = echo.dscp;
}

std::optional<MediaNonce> parseCookieRequest(std::span<const std::uint8_t> datagram) {
  // Only the exact padded size is accepted.
  if (datagram.size() != kCookieRequestSize) return std::nullopt;
  TextReader reader(asText(datagram));
  if (!reader.literal(kRequestPrefix)) return std::nullopt;
  const std::optional<MediaNonce> nonce = reader.hex64();
  if (!nonce || !reader.literal("\r\n")) return std::nullopt;
  // Everything after the CR LF must be padding; an empty rest also passes.
  if (reader.rest().find_first_not_of(kPadding) != std::string_view::npos) return std::nullopt;
  return nonce;
}

std::optional<CookieAnswer> parseCookieAnswer(std::span<const std::uint8_t> datagram) {
  // The answer's length varies with the endpoint text, so only an upper bound is checked.
  if (datagram.size() > kMaxCookieAnswerSize) return std::nullopt;
  TextReader reader(asText(datagram));
  if (!reader.literal(kAnswerPrefix)) return std::nullopt;
  const std::optional<MediaNonce> nonce = reader.hex64();
  if (!nonce || !reader.literal(" ")) return std::nullopt;
  const std::optional<std::string_view> hex = reader.until(' ');
  // Exactly 40 hex digits, two for each cookie byte; any other length fails before decoding.
  if (!hex || hex->size() != 2 * kMediaCookieSize) return std::nullopt;
  const std::optional<std::string> bytes = decodeHex(*hex);
  if (!bytes || !isEndpointText(reader.rest())) return std::nullopt;
  // source points into the datagram, so the answer must not outlive it.
  CookieAnswer answer{*nonce, {}, reader.rest()};
  std::copy(bytes->begin(), bytes->end(), answer.cookie.begin());
  return answer;
}

std::optional<MediaPacket> parseMediaPacket(std::span<const std::uint8_t> datagram) {
  const std::optional<RtpHeader> rtp = readRtp(datagram, kPacketMagic, kPacketEnd);
  if (!rtp) return std::nullopt;
  const std::span<const std::uint8_t> payload = datagram.subspan(kRtpHeaderSize);
  // The send time is read at payload offset 24 and the cookie copied from 4, mirroring
  // formatMediaPacket.
  MediaPacket packet{*rtp, {}, getBig<std::uint64_t>(payload, kPacketSentAt)};
  std::copy_n(payload.begin() + kPacketCookieAt, kMediaCookieSize, packet.cookie.begin());
  return packet;
}

std::optional<MediaEcho> parseMediaEcho(std::span<const std::uint8_t> datagram) {
  const std::optional<RtpHeader> rtp = readRtp(datagram, kEchoMagic, kEchoEnd);
  if (!rtp) return std::nullopt;
  const std::span<const std::uint8_t> payload = datagram.subspan(kRtpHeaderSize);
  const std::uint8_t dscp = payload[kEchoDscpAt];
  // A DSCP is six bits; 64 to 254 are rejected, 0xff stays as "unknown".
  if (dscp > 63 && dscp != kDscpUnknown) return std::nullopt;
  return MediaEcho{*rtp,
                   getBig<std::uint16_t>(payload, kEchoSequenceAt),
                   getBig<std::uint64_t>(payload, kEchoSentAt),
                   getBig<std::uint32_t>(payload, kEchoReceivedAt),
                   getBig<std::uint32_t>(payload, kEchoJitterAt),
                   dscp};
}

}  // namespace probe
