#include "responder/rate_limiter.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "responder/source_table.h"

namespace {

using probe::IpAddress;
using responder::Instant;
using responder::RateLimiter;
using responder::RateLimits;
using std::chrono::milliseconds;

constexpr Instant kStart = milliseconds{10000};

IpAddress ipv4(std::uint32_t address) { return IpAddress::fromIpv4(address); }

IpAddress ipv6(std::uint16_t group3, std::uint16_t group7) {
  std::array<std::uint8_t, 16> bytes{0x20, 0x01, 0x0d, 0xb8};
  bytes[6] = static_cast<std::uint8_t>(group3 >> 8);
  bytes[7] = static_cast<std::uint8_t>(group3);
  bytes[14] = static_cast<std::uint8_t>(group7 >> 8);
  bytes[15] = static_cast<std::uint8_t>(group7);
  return IpAddress::fromIpv6(bytes);
}

int admitted(RateLimiter& limiter, const IpAddress& source, int tries, Instant now) {
  int count = 0;
  for (int i = 0; i < tries; ++i)
    count += limiter.admit(source, now) == responder::Admission::kAdmitted ? 1 : 0;
  return count;
}

RateLimits limits(std::uint32_t rate, std::uint32_t burst, std::uint32_t total, std::size_t sources,
                  std::uint32_t totalRate = 0) {
  RateLimits result;
  result.perSourceRate = rate;
  result.perSourceBurst = burst;
  result.totalRate = totalRate != 0 ? totalRate : total;
  result.totalBurst = total;
  result.sources = sources;
  return result;
}

TEST(RateLimiter, EachSourceHasItsOwnBucket) {
  RateLimiter limiter(limits(10, 20, 1000, 1024), 1);
  EXPECT_EQ(admitted(limiter, ipv4(0x7f000001), 30, kStart), 20);
  EXPECT_EQ(admitted(limiter, ipv4(0x7f000002), 30, kStart), 20);
  EXPECT_EQ(admitted(limiter, ipv4(0x7f000001), 5, kStart + milliseconds{300}), 3);
}

TEST(RateLimiter, Ipv6SourcesShareTheBucketOfTheirSlash64) {
  RateLimiter limiter(limits(10, 20, 1000, 1024), 2);
  EXPECT_EQ(admitted(limiter, ipv6(1, 1), 15, kStart), 15);
  EXPECT_EQ(admitted(limiter, ipv6(1, 2), 15, kStart), 5);   // same /64
  EXPECT_EQ(admitted(limiter, ipv6(2, 1), 30, kStart), 20);  // another /64
}

IpAddress ipv6(std::array<std::uint8_t, 16> bytes) { return IpAddress::fromIpv6(bytes); }

// Which sources share a bucket: B's answers at once after A drew its burst
// of 20. With rate 10 and burst 20, a /56 holds 80 and a /48 320.
TEST(RateLimiter, SourcesShareTheBucketsOfTheirNetworks) {
  struct Case {
    const char* name;
    IpAddress a;
    IpAddress b;
    int bAdmitted;
  };
  const IpAddress nat64 = ipv6({0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0, 198, 51, 100, 7});
  const std::vector<Case> cases = {
      {"an IPv4 address and its NAT64 form", ipv4(0xc6336407), nat64, 0},
      {"two IPv4 hosts behind NAT64", nat64,
       ipv6({0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0, 198, 51, 100, 8}), 20},
      {"two hosts of one /64", ipv6(1, 1), ipv6(1, 2), 0},
      {"two /64s of one /56", ipv6(0x100, 1), ipv6(0x101, 1), 20},
      {"two /56s of one /48", ipv6(0x100, 1), ipv6(0x200, 1), 20},
      {"the mapped address of an IPv4 host", ipv4(0x0a000001),
       ipv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}), 0},
  };
  for (const Case& c : cases) {
    RateLimiter limiter(limits(10, 20, 100000, 1 << 16), 7);
    ASSERT_EQ(admitted(limiter, c.a, 30, kStart), 20) << c.name;
    EXPECT_EQ(admitted(limiter, c.b, 30, kStart), c.bAdmitted) << c.name;
  }
}

// One holder of a /48 spreads its probes over thousands of /64s: it draws no
// more than its /56s and its /48 allow, and another /48 is untouched.
TEST(RateLimiter, ANetworkOfManySlash64sDrawsNoMoreThanItsCoveringBuckets) {
  RateLimiter limiter(limits(10, 20, 100000, 1 << 16), 8);
  int oneSlash56 = 0;
  for (std::uint16_t net = 0; net < 256; ++net)
    oneSlash56 += admitted(limiter, ipv6(0x0100 | net, 1), 30, kStart);
  EXPECT_EQ(oneSlash56, 20 * static_cast<int>(responder::kSlash56Share));

  int oneSlash48 = oneSlash56;
  for (std::uint32_t net = 0x0200; net < 0x1200; ++net)
    oneSlash48 += admitted(limiter, ipv6(static_cast<std::uint16_t>(net), 1), 30, kStart);
  EXPECT_EQ(oneSlash48, 20 * static_cast<int>(responder::kSlash48Share));

  std::array<std::uint8_t, 16> elsewhere{0x20, 0x01, 0x0d, 0xb9};
  elsewhere[15] = 1;
  EXPECT_EQ(admitted(limiter, ipv6(elsewhere), 30, kStart), 20);
  // A second later the /48 has earned 160 back, no more.
  int later = 0;
  for (std::uint32_t net = 0x0200; net < 0x1200; ++net)
    later += admitted(limiter, ipv6(static_cast<std::uint16_t>(net), 2), 30,
                      kStart + milliseconds{1000});
  EXPECT_EQ(later, 10 * static_cast<int>(responder::kSlash48Share));
}

// In a table of one set the three buckets of an IPv6 source share the set;
// each must still be a slot of its own, or the /64 would be limited by
// whichever covering bucket took its slot.
TEST(RateLimiter, TheBucketsOfOneIpv6SourceNeverShareASlot) {
  RateLimiter limiter(limits(10, 20, 100000, responder::SourceTable::kWays), 9);
  EXPECT_EQ(admitted(limiter, ipv6(1, 1), 100, kStart), 20);
  EXPECT_EQ(admitted(limiter, ipv6(1, 1), 100, kStart + milliseconds{1000}), 10);
  EXPECT_EQ(limiter.sources().lossyEvictions(), 0u);
}

TEST(RateLimiter, TheOverallLimitBoundsAFloodOfDistinctSources) {
  RateLimiter limiter(limits(10, 20, 50, 1024), 3);
  int count = 0;
  for (std::uint32_t i = 0; i < 10000; ++i)
    count += admitted(limiter, ipv4(0x0a000000 + i), 1, kStart);
  EXPECT_EQ(count, 50);
  // 100 ms at 50 a second brings back 5.
  for (std::uint32_t i = 0; i < 10000; ++i) {
    count += admitted(limiter, ipv4(0x0b000000 + i), 1, kStart + milliseconds{100});
  }
  EXPECT_EQ(count, 55);
}

TEST(RateLimiter, AReplyHeldBackOverallCostsTheSourceNothing) {
  // A slow source bucket (1 a second, burst 3), a fast overall one (1000 a
  // second, burst 2).
  RateLimiter limiter(limits(1, 3, 2, 1024, 1000), 4);
  EXPECT_EQ(admitted(limiter, ipv4(0x7f000009), 2, kStart), 2);  // the overall bucket is empty
  EXPECT_EQ(admitted(limiter, ipv4(0x7f000001), 10, kStart), 0);
  EXPECT_EQ(admitted(limiter, ipv4(0x7f000001), 10, kStart + milliseconds{10}), 2);
  EXPECT_EQ(admitted(limiter, ipv4(0x7f000001), 10, kStart + milliseconds{20}), 1);  // its third
}

// One set of eight slots. A limited source keeps its (empty) bucket while the
// newcomers can take slots holding full buckets, and when they cannot, the
// slot nearest to full goes, never the limited source's.
TEST(RateLimiter, NewSourcesTakeFullBucketsBeforeOnesInUse) {
  RateLimiter limiter(limits(1, 2, 1000, responder::SourceTable::kWays), 5);
  const IpAddress limited = ipv4(0x7f000001);
  EXPECT_EQ(admitted(limiter, limited, 2, kStart), 2);
  for (std::uint32_t i = 1; i <= 7; ++i)
    EXPECT_EQ(admitted(limiter, ipv4(0x0a000000 + i), 1, kStart), 1);

  const Instant later = kStart + milliseconds{1000};  // the seven are full again, `limited` is not
  EXPECT_EQ(admitted(limiter, limited, 2, later), 1);
  for (std::uint32_t i = 1; i <= 8; ++i)
    EXPECT_EQ(admitted(limiter, ipv4(0x0b000000 + i), 1, later), 1);
  EXPECT_EQ(admitted(limiter, limited, 1, later), 0);
  EXPECT_EQ(limiter.sources().lossyEvictions(), 1u);
}

TEST(RateLimiter, TheTableKeepsTheSizeItWasMadeWith) {
  EXPECT_EQ(RateLimiter(limits(1, 1, 1, 5000), 6).sources().capacity(), 8192u);
  EXPECT_EQ(RateLimiter(limits(1, 1, 1, 1), 6).sources().capacity(), responder::SourceTable::kWays);
}

}  // namespace
