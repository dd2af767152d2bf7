/*
 * Tests for MediaSessions: cookieFor issues a cookie for a source endpoint and instant, and take
 * checks that cookie, keeps one session per source and answers each packet with a MediaVerdict,
 * filling a MediaEcho when it echoes. The Media fixture makes packets of a steady 20 ms stream and
 * passes each through take with one shared echo_, so every echoing call overwrites the last echo.
 * The tests step an explicit Instant from kStart rather than reading a clock. Together they pin
 * the cookie lifetime, the jitter arithmetic, the idle and session times, and the limits per
 * session, per IPv6 prefix, per table and overall.
 */
#include "responder/media_sessions.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using probe::Endpoint;
using probe::IpAddress;
using responder::Instant;
using responder::MediaLimits;
using responder::MediaSessions;
using responder::MediaVerdict;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Large enough that kStart - seconds{1}, used for a cookie made in the future, is still a positive
// instant.
constexpr Instant kStart = seconds{1000};
const Endpoint kPeer{IpAddress::fromIpv4(0xc6336407), 16384};   // 198.51.100.7
const Endpoint kOther{IpAddress::fromIpv4(0xc6336408), 16384};  // 198.51.100.8

// A stream of 20 ms packets from one source, as the check sends it.
class Media : public ::testing::Test {
 protected:
  // SmallMedia passes tighter limits here; every other test runs on the defaults.
  explicit Media(const MediaLimits& limits = {}) : sessions_(limits) {}

  probe::MediaPacket packet(const probe::MediaCookie& cookie, std::uint16_t sequence) const {
    // Timestamp 160 per packet and send time 1000 µs per packet: with 20 ms between packets the
    // timestamps advance 8000 a second, so a packet arriving on schedule adds nothing to jitter.
    return {{false, sequence, 160u * sequence, 0x5eed}, cookie, std::uint64_t{1000} * sequence};
  }
  MediaVerdict send(const Endpoint& from, const probe::MediaCookie& cookie, std::uint16_t sequence,
                    Instant now, int trafficClass = -1) {
    // The same instant is passed for both time arguments; trafficClass -1 is the case where the
    // system reported none, which the echo shows as kDscpUnknown.
    return sessions_.take(from, packet(cookie, sequence), now, now, trafficClass, echo_);
  }

  // Built once per test, so counts, sessions and rate buckets carry over between calls within a
  // test only.
  MediaSessions sessions_;
  // Holds only the latest echo written by take.
  probe::MediaEcho echo_;
};

TEST_F(Media, OnlyACookieMadeForTheVerySourceAndStillValidIsEchoed) {
  const probe::MediaCookie cookie = sessions_.cookieFor(kPeer, kStart);
  probe::MediaCookie forged = cookie;
  // Any changed byte of the hash must make the cookie fail.
  forged[10] ^= 1;
  probe::MediaCookie otherSecond = cookie;  // the hash of another second
  otherSecond[3] ^= 1;
  struct Case {
    const char* what;
    Endpoint from;
    probe::MediaCookie cookie;
    Instant at;
  };
  const std::vector<Case> refused = {
      {"no cookie", kPeer, {}, kStart},
      {"a forged hash", kPeer, forged, kStart},
      {"its time changed", kPeer, otherSecond, kStart},
      {"from another address", kOther, cookie, kStart},
      {"from another port", {kPeer.address, 16386}, cookie, kStart},
      {"expired", kPeer, cookie, kStart + seconds{66}},
      {"made in the future", kPeer, cookie, kStart - seconds{1}},
      {"of another key", kPeer, MediaSessions(MediaLimits{}).cookieFor(kPeer, kStart), kStart},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(send(c.from, c.cookie, 0, c.at), MediaVerdict::kBadCookie) << c.what;
  }
  // A refused packet opens no session, so the valid cookie below is still the first use.
  EXPECT_EQ(sessions_.active(kStart), 0u) << "a refused packet opens no session";
  // Refused at kStart + 66 s but echoed at + 65 s: the cookie holds from its own second through 65
  // seconds later.
  EXPECT_EQ(send(kPeer, cookie, 0, kStart + seconds{65}), MediaVerdict::kEcho)
      << "the last second of its lifetime";
}

TEST_F(Media, EchoCarriesTheCountTheJitterAndTheDscp) {
  const probe::MediaCookie cookie = sessions_.cookieFor(kPeer, kStart);
  // Sent every 20 ms; arrived after 0, 20, 50, 60 and 80 ms. RFC 3550's J:
  // D = 0, 10 ms, -10 ms, 0; J = 0, 10000/16 = 625, 625 + (10000 - 625)/16 =
  // 1210.9, 1210.9 - 1210.9/16 = 1135.3 microseconds.
  const std::vector<int> arrivalMs = {0, 20, 50, 60, 80};
  // RFC 3550 jitter truncated to whole microseconds, 1210.9 to 1210 and 1135.3 to 1135, hence the
  // tolerance of 1.
  const std::vector<std::uint32_t> jitter = {0, 0, 625, 1210, 1135};
  for (std::size_t at = 0; at < arrivalMs.size(); ++at) {
    const auto i = static_cast<std::uint16_t>(at);
    const Instant arrival = kStart + milliseconds{arrivalMs[at]};
    // Traffic class 0xb8 is 184; its upper six bits, 184 >> 2, give DSCP 46.
    ASSERT_EQ(sessions_.take(kPeer, packet(cookie, i), arrival, arrival, 0xb8, echo_),
              MediaVerdict::kEcho);
    // The count includes the packet just taken: 1 after the first.
    EXPECT_EQ(echo_.received, i + 1u);
    EXPECT_NEAR(echo_.jitterMicros, jitter[i], 1) << "packet " << i;
    EXPECT_EQ(echo_.rtp.sequence, i) << "the responder's own sequence";
    EXPECT_EQ(echo_.answeredSequence, i);
    EXPECT_EQ(echo_.rtp.timestamp, 160u * i);
    EXPECT_EQ(echo_.rtp.ssrc, 0x5eedu);
    EXPECT_EQ(echo_.sentMicros, std::uint64_t{1000} * i);
    EXPECT_EQ(echo_.dscp, 46) << "EF";
  }
  // send passes trafficClass -1, so the DSCP of this echo must be unknown.
  ASSERT_EQ(send(kPeer, cookie, 5, kStart + milliseconds{100}), MediaVerdict::kEcho);
  EXPECT_EQ(echo_.dscp, probe::kDscpUnknown) << "the system did not say";
}

TEST_F(Media, JitterTakesATimestampThatWrapsAsNoJump) {
  const probe::MediaCookie cookie = sessions_.cookieFor(kPeer, kStart);
  probe::MediaPacket first = packet(cookie, 0);
  // Adding 160 wraps the 32-bit timestamp to 0; taken modulo 2^32 the step is 160, or 20 ms, equal
  // to the arrival gap, so D is 0 and jitter stays 0.
  first.rtp.timestamp = 0xffffff60u;  // 160 before the wrap
  probe::MediaPacket second = first;
  second.rtp.timestamp = 0;
  ASSERT_EQ(sessions_.take(kPeer, first, kStart, kStart, -1, echo_), MediaVerdict::kEcho);
  const Instant later = kStart + milliseconds{20};
  ASSERT_EQ(sessions_.take(kPeer, second, later, later, -1, echo_), MediaVerdict::kEcho);
  EXPECT_EQ(echo_.jitterMicros, 0u);
}

TEST_F(Media, OneSessionPerSourceForItsTimeOnly) {
  const probe::MediaCookie cookie = sessions_.cookieFor(kPeer, kStart);
  const Endpoint samePlaceOtherPort{kPeer.address, 16386};
  const probe::MediaCookie otherPortCookie = sessions_.cookieFor(samePlaceOtherPort, kStart);
  ASSERT_EQ(send(kPeer, cookie, 0, kStart), MediaVerdict::kEcho);
  // Same address, other port, while kPeer's session is active: refused as busy.
  EXPECT_EQ(send(samePlaceOtherPort, otherPortCookie, 0, kStart + milliseconds{20}),
            MediaVerdict::kBusy);
  EXPECT_EQ(send(kOther, sessions_.cookieFor(kOther, kStart), 0, kStart), MediaVerdict::kEcho)
      << "another source has a session of its own";
  EXPECT_EQ(sessions_.active(kStart), 2u);

  // 50 a second for 60 s: every one echoed, then none.
  Instant at = kStart;
  // Packet 3000 arrives at kStart + 60 s and is still echoed; 20 ms later the session's time is
  // over.
  for (std::uint16_t i = 1; i <= 3000; ++i) {
    at = kStart + milliseconds{20 * i};
    ASSERT_EQ(send(kPeer, cookie, i, at), MediaVerdict::kEcho) << i;
  }
  EXPECT_EQ(send(kPeer, cookie, 3001, at + milliseconds{20}), MediaVerdict::kOver);
  // cookieFor gives the same cookie for the same endpoint and instant, so this is the old
  // session's cookie.
  EXPECT_EQ(send(kPeer, sessions_.cookieFor(kPeer, kStart), 3002, at + milliseconds{40}),
            MediaVerdict::kOver)
      << "the same cookie starts no new session";
  // A fresh cookie starts a fresh session, counted from one.
  const probe::MediaCookie fresh = sessions_.cookieFor(kPeer, at);
  // A cookie made at a later instant opens a new session whose count and own sequence restart.
  ASSERT_EQ(send(kPeer, fresh, 0, at + milliseconds{60}), MediaVerdict::kEcho);
  EXPECT_EQ(echo_.received, 1u);
  EXPECT_EQ(echo_.rtp.sequence, 0u);
}

TEST_F(Media, AnIdleSessionLetsAnotherPortOfItsSourceIn) {
  const Endpoint otherPort{kPeer.address, 16386};
  ASSERT_EQ(send(kPeer, sessions_.cookieFor(kPeer, kStart), 0, kStart), MediaVerdict::kEcho);
  const Instant idle = kStart + seconds{5};
  // One millisecond short of 5 s without packets the session still holds its source.
  EXPECT_EQ(send(otherPort, sessions_.cookieFor(otherPort, kStart), 0, idle - milliseconds{1}),
            MediaVerdict::kBusy);
  EXPECT_EQ(send(otherPort, sessions_.cookieFor(otherPort, kStart), 0, idle), MediaVerdict::kEcho);
}

TEST_F(Media, ASessionEchoesAtMostSixtyASecond) {
  const probe::MediaCookie cookie = sessions_.cookieFor(kPeer, kStart);
  // A burst of 10 at once, then one each 1/60 s; sent at 100 a second, the
  // echoes follow the rate and the rest are limited.
  int echoed = 0;
  int limited = 0;
  // 300 packets 10 ms apart span 3 s.
  for (std::uint16_t i = 0; i < 300; ++i) {
    const MediaVerdict verdict = send(kPeer, cookie, i, kStart + milliseconds{10 * i});
    ASSERT_TRUE(verdict == MediaVerdict::kEcho || verdict == MediaVerdict::kLimited);
    (verdict == MediaVerdict::kEcho ? echoed : limited) += 1;
  }
  // 3 s at 60 a second, and the burst.
  EXPECT_LE(echoed, 3 * 60 + 10);
  // At 60 a second over 3 s at least 180 echoes pass, and the initial burst adds at most 10.
  EXPECT_GE(echoed, 3 * 60);
  EXPECT_EQ(echoed + limited, 300);
  EXPECT_EQ(echo_.received, 300u) << "limited packets arrived all the same";
}

// An IPv6 source in 2001:db8:0:NN00::/56, its /64 the last byte of NN00.
Endpoint inSite(std::uint8_t slash56, std::uint8_t slash64) {
  // Bytes 0 to 5 are the /48, byte 6 completes the /56, byte 7 the /64; byte 15 picks the host
  // inside the /64.
  std::array<std::uint8_t, 16> bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, slash56, slash64};
  bytes[15] = 7;
  return {IpAddress::fromIpv6(bytes), 16384};
}

// One IPv6 host commonly holds a whole /64: its addresses are one source.
TEST_F(Media, OneSessionPerIpv6Slash64) {
  const Endpoint host = inSite(0, 0);
  std::array<std::uint8_t, 16> sameSlash64 = host.address.bytes;
  // Differs only in the host byte, so it falls in the same /64 as host.
  sameSlash64[15] = 8;
  const Endpoint sibling{IpAddress::fromIpv6(sameSlash64), host.port};
  ASSERT_EQ(send(host, sessions_.cookieFor(host, kStart), 0, kStart), MediaVerdict::kEcho);
  EXPECT_EQ(send(sibling, sessions_.cookieFor(sibling, kStart), 0, kStart), MediaVerdict::kBusy);
  const Endpoint nextSlash64 = inSite(0, 1);
  EXPECT_EQ(send(nextSlash64, sessions_.cookieFor(nextSlash64, kStart), 0, kStart),
            MediaVerdict::kEcho);
}

TEST_F(Media, TheDefaultTableHoldsSixtyFourSourcesAndNoMore) {
  for (std::uint32_t i = 0; i < 64; ++i) {
    const Endpoint source{IpAddress::fromIpv4(0xc6336400 + i), 16384};
    ASSERT_EQ(send(source, sessions_.cookieFor(source, kStart), 0, kStart), MediaVerdict::kEcho)
        << i;
  }
  // 0x40 is 64: the 65th address of the run above.
  const Endpoint late{IpAddress::fromIpv4(0xc6336440), 16384};
  EXPECT_EQ(send(late, sessions_.cookieFor(late, kStart), 0, kStart), MediaVerdict::kTableFull);
  EXPECT_EQ(sessions_.active(kStart), 64u);
}

// A site's /48 holds 65536 /64s: each would be a source of its own and
// could take the whole table. A /56 holds 4 sessions, a /48 16.
TEST_F(Media, TheSlash56AndSlash48OfAnIpv6SourceHoldAFewSessionsOnly) {
  // Each cookie is made at the instant it is used, so it is always within its lifetime.
  const auto start = [&](const Endpoint& source, Instant at) {
    return send(source, sessions_.cookieFor(source, at), 0, at);
  };
  for (std::uint8_t i = 0; i < 4; ++i) ASSERT_EQ(start(inSite(0, i), kStart), MediaVerdict::kEcho);
  // Four /64s fill the share of /56 number 0 even though the table has room.
  EXPECT_EQ(start(inSite(0, 4), kStart), MediaVerdict::kTableFull) << "the /56's share is full";
  for (std::uint8_t net = 1; net < 4; ++net) {
    for (std::uint8_t i = 0; i < 4; ++i)
      ASSERT_EQ(start(inSite(net, i), kStart), MediaVerdict::kEcho) << int{net} << " " << int{i};
  }
  // Four /56s of four sessions each make the 16 of the /48; a fifth /56 is refused.
  EXPECT_EQ(start(inSite(4, 0), kStart), MediaVerdict::kTableFull) << "the /48's share is full";
  EXPECT_EQ(sessions_.active(kStart), 16u);
  // Byte 5 set to 1 puts this source in another /48.
  std::array<std::uint8_t, 16> elsewhere{0x20, 0x01, 0x0d, 0xb8, 0, 1};
  elsewhere[15] = 7;
  const Endpoint otherSite{IpAddress::fromIpv6(elsewhere), 16384};
  EXPECT_EQ(start(otherSite, kStart), MediaVerdict::kEcho) << "another /48 has a share of its own";
  EXPECT_EQ(start(kPeer, kStart), MediaVerdict::kEcho) << "IPv4 sources have no such share";
  // Idle sessions give their share back.
  const Instant idle = kStart + seconds{5};
  // By kStart + 5 s all 16 sessions are idle, so the /48 has room again.
  EXPECT_EQ(start(inSite(4, 0), idle), MediaVerdict::kEcho);
}

class SmallMedia : public Media {
 protected:
  static MediaLimits limits() {
    MediaLimits limits;
    // Two table places, and a shared bucket of 3 tokens refilled at 3 a second.
    limits.sessions = 2;
    limits.totalRate = 3;
    limits.totalBurst = 3;
    return limits;
  }
  SmallMedia() : Media(limits()) {}
};

TEST_F(SmallMedia, TheTableAndTheOverallRateBoundAllSessions) {
  const Endpoint third{IpAddress::fromIpv4(0xc6336409), 16384};
  ASSERT_EQ(send(kPeer, sessions_.cookieFor(kPeer, kStart), 0, kStart), MediaVerdict::kEcho);
  ASSERT_EQ(send(kOther, sessions_.cookieFor(kOther, kStart), 0, kStart), MediaVerdict::kEcho);
  EXPECT_EQ(send(third, sessions_.cookieFor(third, kStart), 0, kStart), MediaVerdict::kTableFull);
  EXPECT_EQ(send(kPeer, sessions_.cookieFor(kPeer, kStart), 1, kStart), MediaVerdict::kEcho);
  // Three echoes at kStart spent the burst of 3; the table-full refusal spent none, or the packet
  // before this would have been limited.
  EXPECT_EQ(send(kOther, sessions_.cookieFor(kOther, kStart), 1, kStart),
            MediaVerdict::kTotalLimited);
  // Once a session is idle, its place goes to the next source.
  const Instant later = kStart + seconds{5};
  // At 5 s both sessions are idle, so the third source takes a place, and the overall bucket has
  // refilled.
  EXPECT_EQ(send(third, sessions_.cookieFor(third, later), 0, later), MediaVerdict::kEcho);
}

}  // namespace
