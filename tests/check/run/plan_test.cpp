// What a run does, as planFor plans it: the parts asked for, in their
// order, and under --diagnose the second each starts at.
#include "check/run/plan.h"

#include <gtest/gtest.h>

#include <chrono>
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
  const Case cases[] = {
      // The last probe goes 1.5 s on and waits 2 s.
      {"the probes", probes, 3.5},
      // The cookie's wait, then the stream.
      {"then the media", withMedia, 3.5 + 2 + 10},
      // The search's budget of 5 x 30 + 120 s, and the NAT's wait.
      {"one after the other", lifetime, 3.5 + 270 + 2},
      {"side by side: the search, which starts at once, ends last", diagnose, 270},
      {"never past -t", bounded, 55},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(check::expectedSeconds(check::planFor(c.options), c.options), c.seconds)
        << c.name;
  }
}

}  // namespace
