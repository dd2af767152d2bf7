// The binding-lifetime search across a link that loses a fifth of the
// packets each way: a lost answer and a lost receipt must neither cap the
// range nor shift it. Each run has a lab of its own, so they run side by side.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lab_fixture.h"

namespace lab {
namespace {

constexpr int kUdpTimeoutSeconds = 8;

// The search confirms each loss that bounds the range, so on this link it
// takes about a minute, rarely two.
constexpr auto kSearchPatience = 200s;

class LossyLifetimeTest : public ImpairedLabTest, public testing::WithParamInterface<int> {};

// Each range contains the router's 8 s, or says it is uncertain. Before the
// search asked losses again, runs like these said 5-6 s and 10-11 s.
TEST_P(LossyLifetimeTest, TheRangeHoldsTheUdpTimeoutOrSaysItIsUncertain) {
  const Lab lab({.udpTimeoutSeconds = kUdpTimeoutSeconds}, bothWays({.lossPercent = 20}));
  const auto responder = startResponder(lab);
  const CheckRun run =
      runCheck(lab, {"-c", "1", "--binding-lifetime", kServerHost}, kSearchPatience);
  ASSERT_FALSE(run.report.is_discarded()) << "exit " << run.exitCode << ": " << run.err;
  const nlohmann::json& range = run.report["binding_lifetime_s"];
  ASSERT_TRUE(range.is_object()) << run.report.dump(2);
  RecordProperty("binding_lifetime_s", range.dump());
  if (range["uncertain"] == true) return;
  ASSERT_EQ(range["uncertain"], false) << range;
  EXPECT_LE(range["at_least"].get<double>(), kUdpTimeoutSeconds) << range;
  ASSERT_TRUE(range["at_most"].is_number()) << range;
  EXPECT_GE(range["at_most"].get<double>(), kUdpTimeoutSeconds) << range;
}

INSTANTIATE_TEST_SUITE_P(Lab, LossyLifetimeTest, testing::Range(1, 6),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Run" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace lab
