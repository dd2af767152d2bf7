/*
 * Checks the media probe's two layers. The text layer is an exchange in which a fixed-size request
 * with a nonce earns a COOKIE answer carrying the nonce, a 20-byte cookie and the sender's
 * endpoint. The binary layer is fixed-size RTP-framed packets and echoes. A packet carries the
 * cookie and a 64-bit sent value behind its magic, and an echo carries values about one packet
 * behind a different magic. The helpers turn each formatter's buffer into a string or byte vector,
 * so round trips can compare parsed values with what was formatted, and rejection tests change one
 * byte or field at a time.
 */
#include "probe/media_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "wire_text.h"

namespace {

using namespace probetest;

// Fills the cookie with consecutive byte values starting at first. The cast wraps, so
// cookieOf(0xf0) holds 0xf0 to 0xff and then 0x00 to 0x03.
probe::MediaCookie cookieOf(std::uint8_t first) {
  probe::MediaCookie cookie;
  for (std::size_t i = 0; i < cookie.size(); ++i) cookie[i] = static_cast<std::uint8_t>(first + i);
  return cookie;
}

std::string requestText(probe::MediaNonce nonce) {
  probe::CookieRequestText out;
  probe::formatCookieRequest(nonce, out);
  return std::string(out.data(), out.size());
}

std::string answerText(probe::MediaNonce nonce, const probe::MediaCookie& cookie,
                       const probe::Endpoint& source) {
  probe::CookieAnswerText out;
  return std::string(out.data(), probe::formatCookieAnswer(nonce, cookie, source, out));
}

std::vector<std::uint8_t> packetBytes(const probe::MediaPacket& packet) {
  probe::MediaPacketBytes out;
  probe::formatMediaPacket(packet, out);
  // Packets and echoes share one fixed size, so the whole buffer is taken.
  return {out.begin(), out.end()};
}

std::vector<std::uint8_t> echoBytes(const probe::MediaEcho& echo) {
  probe::MediaPacketBytes out;
  probe::formatMediaEcho(echo, out);
  return {out.begin(), out.end()};
}

TEST(MediaCookie, RequestAndAnswerRoundTrip) {
  struct Case {
    probe::MediaNonce nonce;
    probe::Endpoint source;
    const char* answer;
  };
  // cookieOf(0) gives the 40 hex digits 000102…13 in each answer, lower case, two digits per byte.
  const std::vector<Case> cases = {
      {0, ipv4(192, 0, 2, 1, 16384),
       "COOKIE 0000000000000000 000102030405060708090a0b0c0d0e0f10111213 192.0.2.1:16384"},
      {0x0123456789abcdefULL, documentationIpv6(5, 40000),
       "COOKIE 0123456789abcdef 000102030405060708090a0b0c0d0e0f10111213 [2001:db8::5]:40000"},
      {UINT64_MAX, longestIpv6(65535),
       "COOKIE ffffffffffffffff 000102030405060708090a0b0c0d0e0f10111213 "
       "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535"},
  };
  for (const Case& c : cases) {
    const std::string request = requestText(c.nonce);
    EXPECT_EQ(request.size(), probe::kCookieRequestSize);
    EXPECT_EQ(probe::parseCookieRequest(bytesOf(request)), c.nonce) << request;

    const std::string answer = answerText(c.nonce, cookieOf(0), c.source);
    EXPECT_EQ(answer, c.answer);
    // Like the other replies, the answer must be no larger than the request.
    EXPECT_LE(answer.size(), request.size()) << "no more out than in";
    const std::optional<probe::CookieAnswer> parsed = probe::parseCookieAnswer(bytesOf(answer));
    ASSERT_TRUE(parsed) << answer;
    EXPECT_EQ(parsed->nonce, c.nonce);
    EXPECT_EQ(parsed->cookie, cookieOf(0));
    EXPECT_EQ(parsed->source, answer.substr(answer.rfind(' ') + 1));
  }
}

TEST(MediaCookie, RequestLayoutIsTheLineThenDots) {
  const std::string line = "DARED MEDIA fedcba9876543210\r\n";
  EXPECT_EQ(requestText(0xfedcba9876543210ULL),
            line + std::string(probe::kCookieRequestSize - line.size(), '.'));
}

TEST(MediaCookie, ParsersTakeOnlyTheExactShape) {
  const std::string request = requestText(0x1111222233334444ULL);
  const std::string answer = answerText(7, cookieOf(0xf0), ipv4(198, 51, 100, 2, 5062));
  // Each bad request breaks one rule: length, keyword case, a non-hex digit, a lone LF, a blank in
  // the padding, a blank in place of a nonce digit, or a last byte that is not a dot.
  const std::vector<std::string> badRequests = {
      "",
      request.substr(0, request.size() - 1),
      request + ".",
      replaced(request, "DARED MEDIA", "DARED media"),
      replaced(request, "1111", "111G"),
      replaced(request, "\r\n", "\n."),
      replaced(request, "..", ". "),
      replaced(request, "MEDIA 1", "MEDIA  "),
      request.substr(0, request.size() - 1) + "x",
  };
  for (const std::string& text : badRequests) {
    EXPECT_FALSE(probe::parseCookieRequest(bytesOf(text))) << text;
  }
  // Answers fail on a missing or trailing field, an out-of-range port, upper-case keyword or
  // cookie hex, a cookie a digit short or long, a doubled blank, a leading zero in an octet, and a
  // request in its place.
  const std::vector<std::string> badAnswers = {
      "",
      answer.substr(0, answer.rfind(' ')),
      answer + " ",
      answer + ":",
      replaced(answer, ":5062", ":65536"),
      replaced(answer, "COOKIE", "cookie"),
      replaced(answer, "f0f1", "F0F1"),
      replaced(answer, "f0f1", "f0f"),
      replaced(answer, "f0f1", "f0f1f2"),
      replaced(answer, " 198", "  198"),
      replaced(answer, "198.51", "198.051"),
      request,
  };
  for (const std::string& text : badAnswers) {
    EXPECT_FALSE(probe::parseCookieAnswer(bytesOf(text))) << text;
  }
}

TEST(MediaPacket, PacketAndEchoRoundTrip) {
  const std::vector<probe::MediaPacket> packets = {
      {{false, 0, 0, 0}, cookieOf(0), 0},
      {{true, 65535, 0xfffffff0u, 0xdeadbeefu}, cookieOf(0xe0), UINT64_MAX},
  };
  for (const probe::MediaPacket& packet : packets) {
    const std::vector<std::uint8_t> bytes = packetBytes(packet);
    EXPECT_EQ(bytes.size(), probe::kMediaPacketSize);
    EXPECT_EQ(probe::parseMediaPacket(bytes), packet);
    // Packet and echo use different magics, so each parser refuses the other's bytes.
    EXPECT_FALSE(probe::parseMediaEcho(bytes)) << "a packet is no echo";
  }
  const std::vector<probe::MediaEcho> echoes = {
      {{false, 0, 0, 0}, 0, 0, 0, 0, probe::kDscpUnknown},
      {{true, 1, 160, 7}, 65535, 1234567890123ULL, 3000, 20000, 46},
      {{false, 65535, UINT32_MAX, UINT32_MAX}, 9, UINT64_MAX, UINT32_MAX, UINT32_MAX, 63},
  };
  for (const probe::MediaEcho& echo : echoes) {
    const std::vector<std::uint8_t> bytes = echoBytes(echo);
    EXPECT_EQ(bytes.size(), probe::kMediaPacketSize);
    EXPECT_EQ(probe::parseMediaEcho(bytes), echo);
    EXPECT_FALSE(probe::parseMediaPacket(bytes)) << "an echo is no packet";
  }
}

TEST(MediaPacket, LayoutIsRtpThenTheFieldsInNetworkOrder) {
  const std::vector<std::uint8_t> packet =
      packetBytes({{true, 0x0102, 0x03040506u, 0x0708090au}, cookieOf(0x10), 0x1112131415161718});
  // The bool sets the top bit of the second byte, so true gives 0x80 0x80 here and false gives
  // 0x80 0x00 in the echo below; the three numbers follow in network order.
  const std::vector<std::uint8_t> expectedStart = {
      0x80, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,  // RTP
      'D',  'R',  'M',  'P',                                                   // magic
      0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,              // cookie
      0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23,              //
      0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,                          // sent
  };
  ASSERT_EQ(packet.size(), probe::kMediaPacketSize);
  EXPECT_EQ(std::vector<std::uint8_t>(packet.begin(), packet.begin() + 44), expectedStart);
  // 12 header bytes, 4 magic, 20 cookie and 8 sent bytes make 44, and every byte after them up to
  // 172 must be zero.
  EXPECT_EQ(std::count(packet.begin() + 44, packet.end(), 0), 172 - 44);

  const std::vector<std::uint8_t> echo = echoBytes({{false, 0x0001, 0x00000002u, 0x00000003u},
                                                    0x0405,
                                                    0x060708090a0b0c0d,
                                                    0x0e0f1011u,
                                                    0x12131415u,
                                                    46});
  // The echo places the 16-bit answered value right after the magic, then the 64-bit sent value,
  // two 32-bit values and one DSCP byte: 12 + 4 + 2 + 8 + 4 + 4 + 1 = 35 bytes, then zeros.
  const std::vector<std::uint8_t> expectedEcho = {
      0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03,  // RTP
      'D',  'R',  'M',  'E',  0x04, 0x05,                                      // answered
      0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d,                          // sent
      0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 46,                      // seen
  };
  ASSERT_EQ(echo.size(), probe::kMediaPacketSize);
  EXPECT_EQ(std::vector<std::uint8_t>(echo.begin(), echo.begin() + 35), expectedEcho);
  EXPECT_EQ(std::count(echo.begin() + 35, echo.end(), 0), 172 - 35);
}

TEST(MediaPacket, ParsersTakeOnlyTheExactShape) {
  const std::vector<std::uint8_t> packet = packetBytes({{false, 5, 800, 9}, cookieOf(1), 42});
  const std::vector<std::uint8_t> echo = echoBytes({{false, 5, 800, 9}, 5, 42, 6, 100, 0});
  using Change = std::function<void(std::vector<std::uint8_t>&)>;
  // Every change applies to both packet and echo, since both share the fixed size, a first byte of
  // 0x80, payload type 0 in the second byte, the magic at byte 12, and zero padding.
  const std::vector<std::pair<const char*, Change>> changes = {
      {"one byte short", [](auto& bytes) { bytes.pop_back(); }},
      {"one byte long", [](auto& bytes) { bytes.push_back(0); }},
      {"version 1", [](auto& bytes) { bytes[0] = 0x40; }},
      {"padding bit", [](auto& bytes) { bytes[0] = 0xa0; }},
      {"extension bit", [](auto& bytes) { bytes[0] = 0x90; }},
      {"a CSRC", [](auto& bytes) { bytes[0] = 0x81; }},
      {"payload type 8", [](auto& bytes) { bytes[1] = 8; }},
      {"magic", [](auto& bytes) { bytes[12] ^= 0x20; }},
      {"a byte after the fields", [](auto& bytes) { bytes[100] = 1; }},
      {"the last byte", [](auto& bytes) { bytes.back() = 1; }},
  };
  for (const auto& [what, change] : changes) {
    std::vector<std::uint8_t> changedPacket = packet;
    change(changedPacket);
    EXPECT_FALSE(probe::parseMediaPacket(changedPacket)) << what;
    std::vector<std::uint8_t> changedEcho = echo;
    change(changedEcho);
    EXPECT_FALSE(probe::parseMediaEcho(changedEcho)) << what;
  }
  std::vector<std::uint8_t> badDscp = echo;
  // Byte 34 is the DSCP: 12 header bytes, 4 magic, 2 answered, 8 sent and two 4-byte values come
  // before it.
  badDscp[12 + 22] = 64;
  EXPECT_FALSE(probe::parseMediaEcho(badDscp)) << "DSCP 64";
  // Text from the cookie exchange must not pass as a media packet.
  EXPECT_FALSE(probe::parseMediaPacket(bytesOf(requestText(1)))) << "a cookie request";
}

}  // namespace
