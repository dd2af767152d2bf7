#include "check/sizes/sizes_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using check::SizeObservations;

// One letter a size and direction: '+' passed, '-' lost, '.' not measured;
// the sizes of kSizesTried in order (576 1200 1300 1400 1472 1500 2000 4000).
SizeObservations observed(unsigned mtu, const std::string& up, const std::string& down) {
  SizeObservations seen;
  seen.mtu = mtu;
  seen.mtuFromRoute = true;
  const auto read = [](char c) -> std::optional<bool> {
    if (c == '.') return std::nullopt;
    return c == '+';
  };
  std::size_t i = 0;
  for (const unsigned size : check::kSizesTried) {
    seen.tried.push_back({size, read(up.at(i)), read(down.at(i))});
    ++i;
  }
  return seen;
}

TEST(Sizes, LargestEachWayAndWhetherFragmentsAreDropped) {
  struct Case {
    const char* what;
    unsigned mtu;
    const char* up;
    const char* down;
    std::optional<unsigned> upMax, downMax;
    std::optional<bool> dropped, droppedUp, droppedDown;
  };
  const std::vector<Case> cases = {
      // Nothing on loopback needs fragmenting: nothing learned of fragments.
      {"loopback", 65536, "++++++++", "++++++++", 4000, 4000, std::nullopt, std::nullopt,
       std::nullopt},
      {"every size each way", 1500, "++++++++", "++++++++", 4000, 4000, false, false, false},
      {"fragments dropped on the way up", 1500, "+++++---", "+++++...", 1472, 1472, true, true,
       std::nullopt},
      {"fragments dropped on the way down", 1500, "++++++++", "+++++---", 4000, 1472, true, false,
       true},
      {"each way", 1500, "+++++-+-", "+++++-+.", 2000, 2000, true, true, true},
      // The link's MTU is below Ethernet's: 1472 and 1500 already need
      // fragments.
      {"a 1400-byte route", 1400, "++++----", "++++....", 1400, 1400, true, true, false},
      {"nothing that fits passed", 1500, "--------", "........", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {"not measured at all", 1500, "........", "........", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      // Fragments lost downstream where nothing smaller came down either:
      // the upstream's passing ones do not make it "not dropped".
      {"downstream all lost", 1500, "++++++++", "--------", 4000, std::nullopt, std::nullopt, false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const check::SizeResult result = check::judgeSizes(observed(c.mtu, c.up, c.down));
    EXPECT_EQ(result.upstreamMax, c.upMax) << c.what;
    EXPECT_EQ(result.downstreamMax, c.downMax) << c.what;
    EXPECT_EQ(result.fragmentsDropped, c.dropped) << c.what;
    EXPECT_EQ(result.droppedUpstream, c.droppedUp) << c.what;
    EXPECT_EQ(result.droppedDownstream, c.droppedDown) << c.what;
  }
}

// An assumed MTU (the system told none, as wine's IP_MTU under the Windows
// build) never makes "fragments pass": which sizes needed them is unknown.
// A loss above the assumed fit is still seen.
TEST(Sizes, AnAssumedMtuNeverMeasuresFragmentsPassing) {
  SizeObservations everything = observed(1500, "++++++++", "++++++++");
  everything.mtuFromRoute = false;
  const check::SizeResult passed = check::judgeSizes(everything);
  EXPECT_EQ(passed.fragmentsDropped, std::nullopt);
  EXPECT_EQ(passed.droppedUpstream, std::nullopt);
  EXPECT_EQ(passed.droppedDownstream, std::nullopt);
  EXPECT_EQ(passed.upstreamMax, 4000u);

  SizeObservations lost = observed(1500, "+++++---", "+++++...");
  lost.mtuFromRoute = false;
  EXPECT_EQ(check::judgeSizes(lost).fragmentsDropped, true);
}

// Each way, the smallest size lost and the largest that passed, as the
// lab's 1400-byte inside link with fragments dropped downstream showed them:
// 1400 and 1472 pass down (the router fragments them past the drop), 1500
// and more do not.
TEST(Sizes, TheSmallestLostAndTheLargestPassedEachWay) {
  const SizeObservations seen = observed(1400, "++++++++", "+++++---");
  const check::SizeBounds down = check::downstreamBounds(seen);
  EXPECT_EQ(down.smallestLost, 1500u);
  EXPECT_EQ(down.largestPassed, 1472u);
  const check::SizeBounds up = check::upstreamBounds(seen);
  EXPECT_EQ(up.smallestLost, std::nullopt);
  EXPECT_EQ(up.largestPassed, 4000u);
  const check::SizeResult result = check::judgeSizes(seen);
  EXPECT_EQ(result.droppedDownstream, true);
  EXPECT_EQ(result.droppedUpstream, false);
}

TEST(Sizes, WholePacketsLostBehindASmallerPathMtu) {
  // Sent without the don't-fragment bit, 1400 and 1472 fit this link but are
  // fragmented further on, where fragments are dropped.
  const check::SizeResult smaller = check::judgeSizes(observed(1500, "+++-----", "+++....."));
  EXPECT_EQ(smaller.wholeLostUpstream, 1472u);
  EXPECT_EQ(smaller.wholeLostDownstream, std::nullopt);
  EXPECT_EQ(smaller.fragmentsDropped, true);

  // A lost 576 with nothing smaller passing is no sign of size.
  const check::SizeResult lossy = check::judgeSizes(observed(1500, "-+++++++", "-+++++++"));
  EXPECT_EQ(lossy.wholeLostUpstream, std::nullopt);
  EXPECT_EQ(lossy.wholeLostDownstream, std::nullopt);
}

TEST(Sizes, TheSizeThatFitsIsTriedToo) {
  using probe::Family;
  struct Case {
    unsigned mtu;
    Family family;
    unsigned fits;
    std::size_t count;  // kSizesTried has 8
  };
  const std::vector<Case> cases = {
      {1500, Family::kIpv4, 1472, 8},    // among them already
      {1500, Family::kIpv6, 1452, 9},    // added
      {1492, Family::kIpv4, 1464, 9},    // PPPoE
      {1280, Family::kIpv6, 1232, 9},    // IPv6's minimum
      {65536, Family::kIpv4, 65508, 8},  // loopback: beyond the largest
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check::fittingPayload(c.mtu, c.family), c.fits) << c.mtu;
    const std::vector<unsigned> sizes = check::sizesToTry(c.mtu, c.family);
    EXPECT_EQ(sizes.size(), c.count) << c.mtu;
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end())) << c.mtu;
    if (c.fits < 4000) {
      EXPECT_NE(std::find(sizes.begin(), sizes.end(), c.fits), sizes.end()) << c.mtu;
    }
  }
}

TEST(Sizes, BlackHoleOnlyWhereTheSameSizeWithoutTheBitPassed) {
  struct Case {
    const char* what;
    const char* up;  // 1472 is the fifth
    std::vector<check::DontFragmentTry> dontFragment;
    std::optional<bool> expected;
  };
  const std::vector<Case> cases = {
      {"not tried", "++++++++", {}, std::nullopt},
      {"passed with the bit", "++++++++", {{1472, true, false}}, false},
      {"too big, and said so", "++++++++", {{1400, true, false}, {1472, false, true}}, false},
      {"lost without a word", "++++++++", {{1400, true, false}, {1472, false, false}}, true},
      {"lost either way: loss, not evidence", "++++-+++", {{1472, false, false}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SizeObservations seen = observed(1500, c.up, "++++++++");
    seen.dontFragment = c.dontFragment;
    EXPECT_EQ(check::blackHoleOf(seen), c.expected) << c.what;
  }
}

}  // namespace
