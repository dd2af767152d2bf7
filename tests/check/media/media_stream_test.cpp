#include "check/media/media_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using check::MediaArrival;

// Packets 20 ms apart, each with the transit given (ms), in the order given.
std::vector<MediaArrival> arriving(const std::vector<std::pair<std::uint32_t, double>>& packets) {
  std::vector<MediaArrival> arrivals;
  arrivals.reserve(packets.size());
  for (const auto& [index, transit] : packets) {
    arrivals.push_back({index, index * 20.0, index * 20.0 + transit});
  }
  return arrivals;
}

struct StreamCase {
  const char* name;
  int sent;
  std::vector<std::pair<std::uint32_t, double>> packets;
  int received;
  double lossPercent;
  int maxBurst;
  double meanBurst;
  int duplicates;
  int reordered;
  std::optional<double> jitterMs;
};

TEST(MediaStream, FiguresOfOneDirection) {
  // Transits of 0 and 10 ms in turn: each difference is 10 ms, and the
  // estimate moves a sixteenth of the way each time: 0.625, 1.2109375,
  // 1.76025390625.
  const std::vector<StreamCase> cases = {
      {"clean", 5, {{0, 30}, {1, 30}, {2, 30}, {3, 30}, {4, 30}}, 5, 0, 0, 0, 0, 0, 0.0},
      {"two runs of loss",
       10,
       {{0, 5}, {1, 5}, {5, 5}, {6, 5}, {8, 5}, {9, 5}},
       6,
       40,
       3,
       2,
       0,
       0,
       0.0},
      {"the end lost", 5, {{0, 5}, {1, 5}}, 2, 60, 3, 3, 0, 0, 0.0},
      {"a copy", 3, {{0, 5}, {1, 5}, {1, 5}, {2, 5}}, 3, 0, 0, 0, 1, 0, 0.0},
      {"one overtaken", 4, {{0, 5}, {2, 5}, {1, 5}, {3, 5}}, 4, 0, 0, 0, 0, 1, 0.0},
      {"transit varies", 4, {{0, 0}, {1, 10}, {2, 0}, {3, 10}}, 4, 0, 0, 0, 0, 0, 1.76025390625},
      {"nothing came", 3, {}, 0, 100, 3, 3, 0, 0, std::nullopt},
      {"one came", 3, {{1, 7}}, 1, 2 * 100.0 / 3, 1, 1, 0, 0, std::nullopt},
      {"nothing sent", 0, {}, 0, 0, 0, 0, 0, 0, std::nullopt},
      {"beyond the stream", 2, {{0, 5}, {1, 5}, {7, 5}}, 2, 0, 0, 0, 0, 0, 0.0},
  };
  for (const StreamCase& c : cases) {
    const std::vector<MediaArrival> arrivals = arriving(c.packets);
    const check::StreamFigures figures = check::streamFigures(c.sent, arrivals);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(figures.sent, c.sent);
    EXPECT_EQ(figures.received, c.received);
    EXPECT_NEAR(figures.lossPercent, c.lossPercent, 1e-9);
    EXPECT_EQ(figures.maxBurst, c.maxBurst);
    EXPECT_NEAR(figures.meanBurst, c.meanBurst, 1e-9);
    EXPECT_EQ(figures.duplicates, c.duplicates);
    EXPECT_EQ(figures.reordered, c.reordered);
    ASSERT_EQ(figures.jitterMs.has_value(), c.jitterMs.has_value());
    if (c.jitterMs) {
      EXPECT_NEAR(*figures.jitterMs, *c.jitterMs, 1e-9);
    }
  }
}

// The jitter is taken in the order of arrival (RFC 3550 A.8), so a packet
// overtaken counts its difference against the one that came before it: 0
// and 2 with the same transit, then 1, sent 20 ms before 2 but arriving 1 ms
// after it: a difference of 21 ms.
TEST(MediaStream, JitterInTheOrderOfArrival) {
  const std::vector<MediaArrival> arrivals = {{0, 0, 50}, {2, 40, 90}, {1, 20, 91}};
  const check::StreamFigures figures = check::streamFigures(3, arrivals);
  ASSERT_TRUE(figures.jitterMs);
  EXPECT_NEAR(*figures.jitterMs, 21.0 / 16, 1e-9);
  EXPECT_EQ(figures.reordered, 1);
}

}  // namespace
