// What a run does, as planFor plans it: the parts asked for, in their
// order, and under --diagnose the second each starts at.
#include "check/run/plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace {

using check::Part;
using std::chrono::seconds;

struct Expected {
  Part part;
  seconds start;
};

void expectSteps(const check::Plan& plan, const std::vector<Expected>& expected) {
  ASSERT_EQ(plan.steps.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(plan.steps[i].part, expected[i].part) << "step " << i;
    EXPECT_EQ(plan.steps[i].start, expected[i].start) << "step " << i;
    EXPECT_FALSE(plan.steps[i].why.empty()) << "step " << i;
  }
}

check::Options everything() {
  check::Options options;
  options.alg = true;
  options.trace = true;
  options.nat = true;
  options.sizes = true;
  options.bindingLifetimeMaxS = 120;
  options.mediaSeconds = 10;
  return options;
}

// The responder's per-source bucket (burst 20, 10 a second) is why the
// parts start apart: a start moved here is a burst that meets a bucket
// not yet refilled, and requests dropped that read as the path's doing.
TEST(Plan, DiagnoseStartsEachPartAtItsSecond) {
  check::Options options = everything();
  options.diagnose = true;
  const check::Plan plan = check::planFor(options);
  EXPECT_TRUE(plan.sideBySide);
  expectSteps(plan, {{Part::kSeries, seconds(0)},
                     {Part::kTrace, seconds(0)},
                     {Part::kNat, seconds(2)},
                     {Part::kSizes, seconds(4)},
                     {Part::kLifetime, seconds(0)},
                     {Part::kMedia, seconds(6)}});
}

TEST(Plan, WithoutDiagnoseOneAfterTheOtherInTheSameOrder) {
  const check::Plan plan = check::planFor(everything());
  EXPECT_FALSE(plan.sideBySide);
  expectSteps(plan, {{Part::kSeries, seconds(0)},
                     {Part::kTrace, seconds(0)},
                     {Part::kNat, seconds(0)},
                     {Part::kSizes, seconds(0)},
                     {Part::kLifetime, seconds(0)},
                     {Part::kMedia, seconds(0)}});
}

// The STUN server is not the responder: its tests take nothing from the
// responder's bucket, and start with the first probes.
TEST(Plan, StunStartsAtOnceBesideTheRest) {
  check::Options options = everything();
  options.stun = {{"stun.example.net", std::nullopt}};
  options.diagnose = true;
  const check::Plan plan = check::planFor(options);
  ASSERT_EQ(plan.steps.size(), 7u);
  EXPECT_EQ(plan.steps[6].part, Part::kStun);
  EXPECT_EQ(plan.steps[6].start, seconds(0));
  options.diagnose = false;
  EXPECT_EQ(check::planFor(options).steps.back().part, Part::kStun);
}

TEST(Plan, OnlyThePartsAskedFor) {
  check::Options options;
  expectSteps(check::planFor(options), {{Part::kSeries, seconds(0)}});
  options.diagnose = true;
  options.sizes = true;
  options.mediaSeconds = 5;
  // A part left out moves no other part's start.
  expectSteps(
      check::planFor(options),
      {{Part::kSeries, seconds(0)}, {Part::kSizes, seconds(4)}, {Part::kMedia, seconds(6)}});
}

// The run's length said at its start, from each part's own bound: side by
// side the latest end, one after the other the sum, never past -t.
TEST(Plan, ExpectedSecondsFromEachPartsBound) {
  check::Options probes;
  probes.count = 4;
  probes.intervalS = 0.5;
  probes.timeoutS = 2;
  check::Options withMedia = probes;
  withMedia.mediaSeconds = 10;
  check::Options lifetime = probes;
  lifetime.bindingLifetimeMaxS = 30;
  lifetime.nat = true;
  check::Options diagnose = lifetime;
  diagnose.diagnose = true;
  diagnose.mediaSeconds = 10;
  check::Options bounded = diagnose;
  bounded.runTimeoutS = 55;
  struct Case {
    const char* name;
    const check::Options& options;
    double seconds;
  };
  check::Options lifetimeBounded = lifetime;
  lifetimeBounded.runTimeoutS = 55;
  const Case cases[] = {
      // The last probe goes 1.5 s on and waits 2 s; then the responder's
      // limits may be asked (a second, then -W).
      {"the probes", probes, 3.5 + 3},
      // The cookie's wait, then the stream, then the limits.
      {"then the media", withMedia, 6.5 + 2 + 10 + 3},
      // The search's budget of 5 x 30 + 120 s, its last request's tail of
      // three tries of -W, the limits, and the NAT's wait.
      {"one after the other", lifetime, 6.5 + 270 + 6 + 3 + 2},
      {"side by side: the search, which starts at once, ends last", diagnose, 279},
      // Fitted: the search's budget is what -t leaves, less a second to end.
      {"side by side, the search fitted to -t", bounded, 54},
      {"never past -t", lifetimeBounded, 55},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(check::expectedSeconds(check::planFor(c.options), c.options), c.seconds)
        << c.name;
  }
}

// -t with --diagnose: the search's budget and longest delay sized to what
// -t leaves once every other part's bound fits, or left as asked where it
// fits or where nothing can. Whatever the case, no fitted part's end is
// past -t.
TEST(Plan, DiagnoseFitsTheLifetimeSearchToWhatTLeaves) {
  struct Case {
    const char* name;
    double runTimeoutS;
    double waitS;
    int mediaSeconds;
    int lifetimeMaxS;
    std::optional<check::LifetimeFit> fit;
  };
  const Case cases[] = {
      // 55 s, less a second to end, the last request's three tries of -W and
      // the limits' second and -W.
      {"-t 55, the defaults", 55, 1, 10, 120, check::LifetimeFit{49, 49, 55}},
      {"-t 55 and -W 2", 55, 2, 10, 120, check::LifetimeFit{45, 45, 55}},
      {"a shorter maximum asked is kept", 55, 1, 10, 20, check::LifetimeFit{20, 49, 55}},
      {"-t long enough for the search as asked", 300, 1, 10, 30, std::nullopt},
      // The media's end (6 + 1 + 30 + 2 s) is past -t: no plan fits, -t cuts.
      {"another part longer than -t", 30, 1, 30, 120, std::nullopt},
      // 14 s to end, less 5 s of tail: too short a search to be worth it.
      {"too little left for a search", 15, 1, 5, 120, std::nullopt},
  };
  for (const Case& c : cases) {
    check::Options options = everything();
    options.diagnose = true;
    options.runTimeoutS = c.runTimeoutS;
    options.mediaSeconds = c.mediaSeconds;
    options.timeoutS = c.waitS;
    options.bindingLifetimeMaxS = c.lifetimeMaxS;
    const check::Plan plan = check::planFor(options);
    EXPECT_EQ(plan.lifetimeFit, c.fit) << c.name;
    if (!plan.lifetimeFit) continue;
    for (const check::Step& step : plan.steps) {
      EXPECT_LE(static_cast<double>(step.start.count()) + step.boundS, c.runTimeoutS)
          << c.name << ": " << check::partName(step.part);
    }
    EXPECT_LE(check::expectedSeconds(plan, options), c.runTimeoutS) << c.name;
  }
  // One after the other the parts' order decides; only side by side is
  // there a plan to fit.
  check::Options oneAfterTheOther = everything();
  oneAfterTheOther.runTimeoutS = 55;
  EXPECT_FALSE(check::planFor(oneAfterTheOther).lifetimeFit);
}

// Each part's bound from its start, as the fitted plan of -t 55 sizes them.
TEST(Plan, EachPartsBoundUnderAFittedPlan) {
  check::Options options = everything();
  options.diagnose = true;
  options.runTimeoutS = 55;
  const check::Plan plan = check::planFor(options);
  std::vector<std::pair<Part, double>> bounds;
  for (const check::Step& step : plan.steps) bounds.emplace_back(step.part, step.boundS);
  const std::vector<std::pair<Part, double>> expected{
      // Three probes' intervals and -W, the limits (1 s and -W), the ALG
      // test's four -W.
      {Part::kSeries, 3 + 1 + 2 + 4},
      // Six batches of five hops, each -W asked twice.
      {Part::kTrace, 12},
      {Part::kNat, 1},
      {Part::kSizes, 2},
      // The fitted budget, three tries of -W, the limits.
      {Part::kLifetime, 49 + 3 + 2},
      {Part::kMedia, 1 + 10 + 2},
  };
  EXPECT_EQ(bounds, expected);
}

}  // namespace
