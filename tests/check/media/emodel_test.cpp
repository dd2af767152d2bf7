#include "check/media/emodel.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using check::CallPath;
using check::Grade;

struct RatingCase {
  CallPath path;
  double r;
};

// R worked out from G.107's equations with its default values, apart from
// this code (a few lines of a desk calculator's script), to four decimals.
// Without delay or loss the model gives its known 93.2; the delay's
// impairment Idd begins at 100 ms and grows fast past 200 ms; G.711 with
// concealment loses R to loss through Bpl 25.1, and bursts (BurstR above 1)
// cost more than the same loss at random.
TEST(EModel, RatingsAreG107s) {
  const std::vector<RatingCase> cases = {
      {{0, 0, 1}, 93.2062},     {{50, 0, 1}, 91.7562},  {{100, 0, 1}, 90.6637},
      {{150, 0, 1}, 89.5391},   {{200, 0, 1}, 85.8047}, {{300, 0, 1}, 72.6664},
      {{400, 0, 1}, 62.2468},   {{0, 1, 1}, 89.5664},   {{0, 5, 1}, 77.4255},
      {{0, 20, 1}, 51.0776},    {{0, 5, 2}, 75.9961},   {{0, 20, 4}, 30.0833},
      {{120, 2, 1.5}, 83.0764}, {{0, 0, 8}, 93.2062},
  };
  for (const RatingCase& c : cases) {
    EXPECT_NEAR(check::rFactor(c.path), c.r, 1e-3)
        << c.path.oneWayDelayMs << " ms, " << c.path.lossPercent << "% loss, BurstR "
        << c.path.burstRatio;
  }
}

// G.107's mapping: 1 + 0.035 R + R (R - 60) (100 - R) 7e-6 within 0..100.
TEST(EModel, MosIsG107sMappingOfR) {
  const std::vector<std::pair<double, double>> cases = {
      {-5, 1},           {0, 1},     {60, 3.1},  {70, 3.597}, {80, 4.024},
      {93.2062, 4.4094}, {100, 4.5}, {120, 4.5},
  };
  for (const auto& [r, mos] : cases) EXPECT_NEAR(check::mosOf(r), mos, 1e-4) << "R " << r;
}

TEST(EModel, GradesFollowG109sBands) {
  const std::vector<std::pair<double, Grade>> cases = {
      {93.2, Grade::kGood}, {80, Grade::kGood},   {79.9, Grade::kFair},
      {70, Grade::kFair},   {69.9, Grade::kPoor}, {-3, Grade::kPoor},
  };
  for (const auto& [r, grade] : cases) {
    EXPECT_EQ(check::gradeName(check::gradeOf(r)), check::gradeName(grade)) << "R " << r;
  }
}

// Under the two-state model a loss at random of p has runs of mean length
// 1 / (1 - p), which is BurstR 1; runs of 4 at 10% are 3.6.
TEST(EModel, BurstRatioFromTheLossRuns) {
  struct Case {
    double lossPercent;
    double meanBurst;
    double burstR;
  };
  const std::vector<Case> cases = {
      {0, 0, 1}, {5, 1 / 0.95, 1}, {10, 4, 3.6}, {20, 1, 1}, {50, 40, 8},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(check::burstRatioOf(c.lossPercent, c.meanBurst), c.burstR, 1e-9)
        << c.lossPercent << "%, runs of " << c.meanBurst;
  }
}

}  // namespace
