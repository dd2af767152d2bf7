// --trace through the lab's router: the router is hop 1 (its time-exceeded
// report names it), the server hop 2; a rule on the router shows as the hop
// where the probes stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lab_fixture.h"

namespace lab {
namespace {

constexpr const char* kRouterInside = "10.77.0.1";

struct TraceCase {
  const char* name;
  Udp5060 rule;
  std::size_t hops;
  const char* lastAddress;  // nullptr: a silent hop
  const char* lastOutcome;
  const char* finding;  // "" for none
};

class TraceLabTest : public LabTest, public testing::WithParamInterface<TraceCase> {};

TEST_P(TraceLabTest, TheRouterIsHopOneAndTheRuleShowsWhereTheProbesStop) {
  const TraceCase& c = GetParam();
  RouterSetup setup;
  setup.udp5060 = c.rule;
  const Lab lab(setup);
  const auto responder = startResponder(lab);
  // -W is each batch's wait: a dropped probe waits it out at every batch.
  const CheckRun run = runCheck(lab, {"-c", "1", "-W", "0.5", "--trace", kServerHost}, 30s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const nlohmann::json& trace = run.report["trace"];
  ASSERT_TRUE(trace.is_array()) << run.report.dump(2);
  ASSERT_EQ(trace.size(), c.hops) << trace.dump(2);
  EXPECT_EQ(trace[0]["ttl"], 1);
  EXPECT_EQ(trace[0]["address"], kRouterInside) << trace.dump(2);
  EXPECT_EQ(trace[0]["outcome"], "time-exceeded") << trace.dump(2);
  const nlohmann::json& last = trace.back();
  EXPECT_EQ(last["ttl"], c.hops);
  if (c.lastAddress == nullptr) {
    EXPECT_TRUE(last["address"].is_null()) << last;
  } else {
    EXPECT_EQ(last["address"], c.lastAddress) << last;
  }
  EXPECT_EQ(last["outcome"], c.lastOutcome) << last;
  const nlohmann::json& findings = run.report["findings"];
  const bool found = std::any_of(findings.begin(), findings.end(),
                                 [&](const nlohmann::json& f) { return f["id"] == c.finding; });
  EXPECT_EQ(found, *c.finding != '\0') << findings.dump(2);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, TraceLabTest,
    testing::Values(TraceCase{"forwarded", Udp5060::kForward, 2, kServerHost, "answered", ""},
                    TraceCase{"rejected", Udp5060::kRejectPortUnreachable, 2, kRouterInside,
                              "rejected", "trace-stopped"},
                    TraceCase{"prohibited", Udp5060::kRejectProhibited, 2, kRouterInside,
                              "prohibited", "trace-stopped"},
                    // Past the router nothing answers: every hop up to 30 is silent.
                    TraceCase{"dropped", Udp5060::kDrop, 30, nullptr, "silent",
                              "trace-not-reached"}),
    [](const testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lab
