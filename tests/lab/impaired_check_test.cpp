// The built check across a link that loses and delays packets: the loss and
// the round trips it reports are the link's, within what chance allows, and
// the SIP helper test reads as on a clean link.
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <nlohmann/json.hpp>
#include <set>

#include "lab_fixture.h"

namespace lab {
namespace {

// The check's patience on the impaired link: a series of 50 probes 0.2 s
// apart takes 10 s and more, twelve side by side on a loaded machine.
constexpr auto kLinkPatience = 45s;

// The fewest and the most of n probes that may be lost, each lost with
// probability p on its own, leaving out a share `outside` of the binomial
// distribution, half at each end.
std::pair<int, int> lossBand(int n, double p, double outside) {
  const auto probability = [&](int k) {
    return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                    k * std::log(p) + (n - k) * std::log1p(-p));
  };
  int low = 0;
  double below = probability(0);
  while (below < outside / 2) below += probability(++low);
  int high = n;
  double above = probability(n);
  while (above < outside / 2) above += probability(--high);
  return {low, high};
}

struct LossCase {
  const char* name;
  LinkImpairment link;
  double roundTripLoss;  // the share of probes or their replies lost
};

class CheckLossTest : public ImpairedLabTest, public testing::WithParamInterface<LossCase> {};

// One probe series would take minutes to be telling, at five probes a
// second: twelve run side by side over the link instead, and their losses are
// summed. Each probe or reply meets the link's loss on its own, so the sum is
// binomial over all 600 probes. The band leaves out 1e-4 of that
// distribution, so a correct check fails about one run in ten thousand; it is
// 2.0-8.8% for 5% and 13.8-26.5% for 20%. That is far from 0 (no loss seen),
// from twice the loss (counted twice), and for 20% from 4% (a lost probe sent
// again) and 36% (the loss met both ways); 9.75%, 5% met both ways, falls
// outside three runs in four.
TEST_P(CheckLossTest, ReportedLossIsTheLinks) {
  constexpr int kSeries = 12;
  constexpr int kProbes = 50;
  const Lab lab({}, GetParam().link);
  // All the series come from the router's one address: room for them all.
  const auto responder = startResponder(lab, kServerHost, {"--rate", "200", "--burst", "200"});
  std::vector<std::future<CheckRun>> series;
  series.reserve(kSeries);
  for (int i = 0; i < kSeries; ++i) {
    series.push_back(std::async(std::launch::async, [&] {
      return runCheck(lab, {"-c", std::to_string(kProbes), "-i", "0.2", "-W", "1", kServerHost},
                      kLinkPatience);
    }));
  }
  int lost = 0;
  for (auto& one : series) {
    const CheckRun run = one.get();
    ASSERT_FALSE(run.report.is_discarded()) << run.err;
    ASSERT_EQ(run.report["sent"], kProbes) << run.report.dump(2);
    for (const auto& probe : run.report["probes"]) {
      ASSERT_TRUE(probe["outcome"] == "answered" || probe["outcome"] == "silent") << probe;
    }
    lost += static_cast<int>(std::lround(run.report["loss_percent"].get<double>() * kProbes / 100));
  }
  const auto [low, high] = lossBand(kSeries * kProbes, GetParam().roundTripLoss, 1e-4);
  EXPECT_GE(lost, low) << "of " << kSeries * kProbes;
  EXPECT_LE(lost, high) << "of " << kSeries * kProbes;
  RecordProperty("lost", lost);
}

INSTANTIATE_TEST_SUITE_P(
    Lab, CheckLossTest,
    testing::Values(LossCase{"FivePercentUpstream", {.upstream = {.lossPercent = 5}}, 0.05},
                    LossCase{"TwentyPercentDownstream", {.downstream = {.lossPercent = 20}}, 0.20}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// 100 ms each way, each packet's delay drawn uniformly from 80 to 120 ms: a
// round trip is the sum of two such draws, 160 to 240 ms, 200 on average,
// with a standard deviation (what mdev is) of 20 * sqrt(2/3) = 16.3 ms.
TEST_F(ImpairedLabTest, RoundTripsAndTheirSpreadAreTheLinks) {
  constexpr int kProbes = 50;
  const Impairment way{.delayMs = 100, .jitterMs = 20};
  const Lab lab({}, bothWays(way));
  const auto responder = startResponder(lab);
  const CheckRun run = runCheck(
      lab, {"-c", std::to_string(kProbes), "-i", "0.2", "-W", "1", kServerHost}, kLinkPatience);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  ASSERT_EQ(run.report["received"], kProbes) << run.report.dump(2);
  const nlohmann::json& rtt = run.report["rtt_ms"];
  RecordProperty("rtt_ms", rtt.dump());

  const double mean = 2.0 * way.delayMs;
  const double spread = way.jitterMs * std::sqrt(2.0 / 3.0);
  // wirefilter keeps whole milliseconds: up to 1 ms early each way. A busy
  // machine only adds, to a few round trips at a time (two cores and five
  // builds here: one in 200 came 120 ms late), and so to the spread.
  const double fewest = 2.0 * (way.delayMs - way.jitterMs) - 2;
  const double most = 2.0 * (way.delayMs + way.jitterMs) + 5;
  int late = 0;
  for (const auto& probe : run.report["probes"]) {
    EXPECT_GE(probe["rtt_ms"].get<double>(), fewest) << probe;
    late += probe["rtt_ms"].get<double>() > most;
  }
  EXPECT_LE(late, kProbes / 10) << "round trips past " << most << " ms";
  EXPECT_GE(rtt["min"].get<double>(), fewest) << rtt;
  // Four standard errors below, and 10 ms more above: the mean's is
  // spread / sqrt(n); the deviation's, for the sum of two uniform draws,
  // 0.084 of itself at 50 probes. Above the spread, three times the link's
  // leaves room for a few late round trips and none for a wrong figure.
  const double meanError = spread / std::sqrt(kProbes);
  EXPECT_GE(rtt["avg"].get<double>(), mean - 4 * meanError) << rtt;
  EXPECT_LE(rtt["avg"].get<double>(), mean + 4 * meanError + 10) << rtt;
  EXPECT_GE(rtt["mdev"].get<double>(), spread * (1 - 4 * 0.084)) << rtt;
  EXPECT_LE(rtt["mdev"].get<double>(), 3 * spread) << rtt;
}

class DelayedAlgTest : public ImpairedLabTest, public testing::WithParamInterface<AlgCase> {};

// Round trips of 200 to 400 ms, well inside the wait.
TEST_P(DelayedAlgTest, ReadsAsOnACleanLink) {
  const Lab lab({.sipHelper = GetParam().sipHelper}, bothWays({.delayMs = 150, .jitterMs = 50}));
  const auto responder = startResponder(lab, GetParam().server);
  std::vector<std::string> args{"-c", "2", "-i", "0.2", "-W", "1"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args.insert(args.end(), {"--alg", GetParam().server});
  const CheckRun run = runCheck(lab, args, kLinkPatience);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_EQ(run.report["received"], 2) << run.report.dump(2);
  const nlohmann::json& alg = run.report["alg"];
  EXPECT_EQ(alg["upstream"], std::string(GetParam().found)) << alg.dump(2);
  EXPECT_EQ(alg["downstream"], std::string(GetParam().found)) << alg.dump(2);
  std::set<std::string> upstream;
  for (const auto& rewrite : alg["rewrites"]) {
    if (rewrite["direction"] == "upstream") upstream.insert(rewrite["header"]);
  }
  if (GetParam().sipHelper) {
    EXPECT_EQ(upstream, (std::set<std::string>{"Via", "From", "Contact"})) << alg.dump(2);
  } else {
    EXPECT_TRUE(alg["rewrites"].empty()) << alg.dump(2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lab, DelayedAlgTest,
    testing::Values(AlgCase{"HelperOn", true, {}, "rewritten"},
                    AlgCase{"HelperOff", false, {}, "unchanged"},
                    AlgCase{"HelperOnIpv6", true, {"-6"}, "rewritten", kServerHost6}),
    [](const testing::TestParamInfo<AlgCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lab
