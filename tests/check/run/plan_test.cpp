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

}  // namespace
