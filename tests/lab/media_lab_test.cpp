// The built check's --media through the lab's NAT router to the real
// responder's media port: on a clean link, on links that lose, delay and
// jitter packets each way, and behind router rules that drop the media or
// re-mark its DSCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "lab_fixture.h"

namespace lab {
namespace {

using nlohmann::json;

// A stream of 30 s is 1500 packets: at 20% loss the share lost has a
// standard deviation of 1.03 points, so 3 points off is a 1-in-300 chance
// for a correct check; 10 s would be 1 in 10.
constexpr int kLossSeconds = 30;
// The stream, the lab's start and the responder's, on a loaded machine.
constexpr auto kMediaPatience = 50s;

CheckRun mediaRun(const Lab& lab, int seconds, const char* server = kServerHost) {
  return runCheck(lab, {"-c", "2", "-i", "0.2", "--media=" + std::to_string(seconds), server},
                  kMediaPatience);
}

class MediaCleanLinkTest : public LabTest, public testing::WithParamInterface<const char*> {};

// No loss, no delay to speak of: every packet each way, EF kept both ways
// through the NAT, and G.711's best, R 92.6 at the least jitter buffer.
TEST_P(MediaCleanLinkTest, IsAGoodCallWithEfKept) {
  const Lab lab;
  const auto responder = startResponder(lab, GetParam());
  const CheckRun run = mediaRun(lab, 5, GetParam());
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const json& media = run.report["media"];
  EXPECT_EQ(run.exitCode, 0) << media.dump(2);
  EXPECT_EQ(media["verdict"], "answered");
  for (const char* way : {"upstream", "downstream"}) {
    EXPECT_EQ(media[way]["sent"], 250) << way;
    EXPECT_EQ(media[way]["received"], 250) << way;
    EXPECT_EQ(media[way]["dscp_kept"], true) << way;
  }
  EXPECT_GT(media["mos"].get<double>(), 4.2) << media.dump(2);
  EXPECT_EQ(media["grade"], "good");
}

INSTANTIATE_TEST_SUITE_P(Lab, MediaCleanLinkTest, testing::Values(kServerHost, kServerHost6),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param == kServerHost ? "Ipv4" : "Ipv6");
                         });

struct MediaLossCase {
  const char* name;
  LinkImpairment link;
};

class MediaLossTest : public ImpairedLabTest, public testing::WithParamInterface<MediaLossCase> {};

// wirefilter loses packets each way on its own: the loss set one way is
// that way's, within 3 points, and the other way stays clean. The responder
// echoes what reaches it, so the echoes lost are the way back's alone.
TEST_P(MediaLossTest, EachWaysLossIsWhatTheLinkSet) {
  const Lab lab({}, GetParam().link);
  const auto responder = startResponder(lab);
  const CheckRun run = mediaRun(lab, kLossSeconds);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const json& media = run.report["media"];
  ASSERT_EQ(media["verdict"], "answered") << media.dump(2);
  RecordProperty("media", media.dump());
  const std::pair<const char*, double> ways[] = {
      {"upstream", GetParam().link.upstream.lossPercent},
      {"downstream", GetParam().link.downstream.lossPercent}};
  for (const auto& [way, set] : ways) {
    EXPECT_NEAR(media[way]["loss_percent"].get<double>(), set, 3) << way << media.dump(2);
  }
  // Runs of loss show the way back; at 20% at random the longest of some
  // 1200 runs is a few packets, never one alone.
  if (GetParam().link.downstream.lossPercent >= 20) {
    EXPECT_GE(media["downstream"]["max_burst"].get<int>(), 2) << media.dump(2);
  }
  // The call suffers: 5% at random costs G.711 about 16 points of R (MOS
  // about 3.9, fair), 20% about 42 (MOS about 2.6, under the critical 3.1).
  const bool heavy =
      std::max(GetParam().link.upstream.lossPercent, GetParam().link.downstream.lossPercent) >= 20;
  EXPECT_LT(media["r_factor"].get<double>(), heavy ? 60 : 84) << media.dump(2);
  EXPECT_EQ(findingSeverity(run.report, "media-quality"), heavy ? "critical" : "info")
      << media.dump(2);
}

INSTANTIATE_TEST_SUITE_P(
    Lab, MediaLossTest,
    testing::Values(MediaLossCase{"FivePercentUpstream", {.upstream = {.lossPercent = 5}}},
                    MediaLossCase{"FivePercentDownstream", {.downstream = {.lossPercent = 5}}},
                    MediaLossCase{"TwentyPercentUpstream", {.upstream = {.lossPercent = 20}}},
                    MediaLossCase{"TwentyPercentDownstream", {.downstream = {.lossPercent = 20}}}),
    [](const testing::TestParamInfo<MediaLossCase>& info) { return std::string(info.param.name); });

// 100 ms each way, each packet's delay drawn from 80 to 120 ms, and
// wirefilter keeps the order: a packet drawn shorter than the one before it
// waits for it (none of 500 came reordered, where independent draws would
// reorder one in eight). Worked out for that link, apart from this code, over
// streams of 500 packets: the round trip's mean is 203 ms (two in a hundred
// streams outside 201 to 205); the responder's jitter, the way out's, 12.0 ms
// (8.7 to 15); the echoes', both ways', 14.6 ms (11 to 19). A busy machine
// only adds, to the round trip and to the jitter.
TEST_F(ImpairedLabTest, MediaRoundTripAndJitterAreTheLinks) {
  const Impairment way{.delayMs = 100, .jitterMs = 20};
  const Lab lab({}, bothWays(way));
  const auto responder = startResponder(lab);
  const CheckRun run = mediaRun(lab, 10);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const json& media = run.report["media"];
  ASSERT_EQ(media["verdict"], "answered") << media.dump(2);
  RecordProperty("media", media.dump());
  const json& rtt = media["rtt_ms"];
  // wirefilter keeps whole milliseconds: up to 1 ms early each way.
  EXPECT_GE(rtt["min"].get<double>(), 158) << rtt;
  EXPECT_LE(rtt["min"].get<double>(), 185) << rtt;
  EXPECT_GE(rtt["avg"].get<double>(), 198) << rtt;
  // The hub and wirefilter are programs of their own that each packet
  // passes through each way: on a machine busy with builds the mean came
  // 8 to 12 ms over the link's.
  EXPECT_LE(rtt["avg"].get<double>(), 225) << rtt;
  EXPECT_GE(rtt["max"].get<double>(), 220) << rtt;
  const double upstream = media["upstream"]["jitter_ms"].get<double>();
  const double downstream = media["downstream"]["jitter_ms"].get<double>();
  EXPECT_GE(upstream, 7) << media.dump(2);
  EXPECT_LE(upstream, 20) << media.dump(2);
  EXPECT_GE(downstream, 9) << media.dump(2);
  EXPECT_LE(downstream, 26) << media.dump(2);
  EXPECT_EQ(media["downstream"]["reordered"], 0) << media.dump(2);
  // A buffer of twice the jitter holds only part of a 40 ms spread each
  // way: the echoes later than it count as discarded (a tenth at least of
  // them here), and the rating takes them as it takes loss.
  EXPECT_GT(media["downstream"]["discard_percent"].get<double>(), 10) << media.dump(2);
  EXPECT_LT(media["mos"].get<double>(), 4.0) << media.dump(2);
}

struct MediaRuleCase {
  const char* name;
  RouterSetup setup;
  const char* verdict;
  const char* finding;
  int exitCode;
};

class MediaRouterRuleTest : public LabTest, public testing::WithParamInterface<MediaRuleCase> {};

// The probes to 5060 pass every one of these routers; the media does not.
TEST_P(MediaRouterRuleTest, ProbesAnsweredMediaFails) {
  const Lab lab(GetParam().setup);
  const auto responder = startResponder(lab);
  const CheckRun run = mediaRun(lab, 2);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  EXPECT_EQ(run.report["verdict"], "answered") << run.report.dump(2);
  const json& media = run.report["media"];
  EXPECT_EQ(media["verdict"], GetParam().verdict) << media.dump(2);
  EXPECT_TRUE(hasFinding(run.report, GetParam().finding)) << run.report["findings"].dump(2);
  EXPECT_EQ(run.exitCode, GetParam().exitCode);
  EXPECT_TRUE(media["mos"].is_null());
}

INSTANTIATE_TEST_SUITE_P(
    Lab, MediaRouterRuleTest,
    testing::Values(
        MediaRuleCase{"MediaRangeDropped", {.dropMediaRange = true}, "blocked", "media-blocked", 2},
        MediaRuleCase{"ReturnDropped", {.dropMediaReturn = true}, "one-way", "media-one-way", 2}),
    [](const testing::TestParamInfo<MediaRuleCase>& info) { return std::string(info.param.name); });

// The router starts dropping the media both ways 4 s into the check's run,
// a few seconds into a 10 s stream: every packet sent still counts, and the
// echoes that stop are a stop of the call's audio, critical, with its time.
TEST_F(LabTest, MediaCutPartWayThroughIsAStopNotAGoodCall) {
  const Lab lab;
  const auto responder = startResponder(lab);
  std::string cutError;
  std::thread cut([&] {
    std::this_thread::sleep_for(4s);
    try {
      runOrThrow({"nft", "-f", "-"},
                 "insert rule ip lab forward udp dport 5004 drop\n"
                 "insert rule ip lab forward udp sport 5004 drop\n",
                 lab.router().name());
    } catch (const std::exception& error) {
      cutError = error.what();
    }
  });
  const CheckRun run = mediaRun(lab, 10);
  cut.join();
  ASSERT_EQ(cutError, "");
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  json media = run.report["media"];  // a copy: a key missing reads as null
  RecordProperty("media", media.dump());
  ASSERT_EQ(media["verdict"], "answered") << media.dump(2);
  EXPECT_EQ(media["upstream"]["sent"], 500) << media.dump(2);
  EXPECT_LT(media["upstream"]["received"].get<int>(), 450) << media.dump(2);
  ASSERT_TRUE(media["stopped_after_s"].is_number()) << media.dump(2);
  EXPECT_GT(media["stopped_after_s"].get<double>(), 0.5) << media.dump(2);
  EXPECT_LT(media["stopped_after_s"].get<double>(), 9) << media.dump(2);
  EXPECT_EQ(findingSeverity(run.report, "media-stopped"), "critical")
      << run.report["findings"].dump(2);
  EXPECT_NE(media["grade"], "good") << media.dump(2);
  EXPECT_EQ(run.exitCode, 2) << run.report.dump(2);
}

// Two people behind one NAT: both checks reach the responder from the
// router's one outside address, which holds one media session at a time.
// The second, started while the first streams, is told BUSY with far more
// seconds than -W: the responder's limit, UNKNOWN, and nothing of the path.
TEST_F(LabTest, TwoChecksBehindOneNatTheSecondIsTheRespondersBusy) {
  const Lab lab;
  const auto responder = startResponder(lab);
  CheckRun first;
  std::thread firstRun([&] { first = mediaRun(lab, 6); });
  std::this_thread::sleep_for(3s);
  const CheckRun second = mediaRun(lab, 6);
  firstRun.join();
  ASSERT_FALSE(first.report.is_discarded()) << first.err;
  ASSERT_FALSE(second.report.is_discarded()) << second.err;
  EXPECT_EQ(first.report["media"]["verdict"], "answered") << first.report.dump(2);
  EXPECT_EQ(first.exitCode, 0) << first.report.dump(2);
  const json& media = second.report["media"];
  EXPECT_EQ(media["verdict"], "responder-busy") << second.report.dump(2);
  EXPECT_EQ(findingSeverity(second.report, "media-responder-busy"), "unknown")
      << second.report["findings"].dump(2);
  for (const char* id : {"media-one-way", "media-blocked", "media-quality", "media-stopped"}) {
    EXPECT_FALSE(hasFinding(second.report, id)) << id;
  }
  EXPECT_TRUE(media["mos"].is_null());
  EXPECT_EQ(second.exitCode, 3) << second.report.dump(2);
}

struct DscpCase {
  const char* name;
  DscpRemark remark;
  json upstream;
  json downstream;
};

class MediaDscpTest : public LabTest, public testing::WithParamInterface<DscpCase> {};

// Re-marked on the way out, the responder sees 0 and marks its echo so:
// nothing tells of EF on the way back. Re-marked on the way back, the
// responder saw EF and the echo comes as 0.
TEST_P(MediaDscpTest, ReMarkingIsTheDirectionsOwn) {
  const Lab lab({.dscpRemark = GetParam().remark});
  const auto responder = startResponder(lab);
  const CheckRun run = mediaRun(lab, 2);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const json& media = run.report["media"];
  ASSERT_EQ(media["verdict"], "answered") << media.dump(2);
  EXPECT_EQ(media["upstream"]["dscp_kept"], GetParam().upstream) << media.dump(2);
  EXPECT_EQ(media["downstream"]["dscp_kept"], GetParam().downstream) << media.dump(2);
  EXPECT_TRUE(hasFinding(run.report, "media-dscp-bleached")) << run.report["findings"].dump(2);
  // A note, no fault of the call's: the run stays OK.
  EXPECT_EQ(run.exitCode, 0) << run.report.dump(2);
}

INSTANTIATE_TEST_SUITE_P(
    Lab, MediaDscpTest,
    testing::Values(DscpCase{"Upstream", DscpRemark::kUpstream, false, nullptr},
                    DscpCase{"Downstream", DscpRemark::kDownstream, true, false}),
    [](const testing::TestParamInfo<DscpCase>& info) { return std::string(info.param.name); });

// The text a person reads, on a link that loses 5% each way and delays
// 50 ms: the stream's lines, each way's figures and the call's rating.
TEST_F(ImpairedLabTest, MediaTextOnALossyDelayedLink) {
  const Lab lab({}, bothWays({.lossPercent = 5, .delayMs = 50, .jitterMs = 5}));
  const auto responder = startResponder(lab);
  const Finished run = runToEnd({CHECK_PATH, "-c", "4", "--media=10", kServerHost}, "",
                                lab.client().name(), kMediaPatience);
  RecordProperty("text", run.out);
  for (const char* line :
       {"\nmedia: answered (RTP from port ", "\n  upstream: ", "\n  downstream: ",
        "\n  rtt min/avg/max = ", "\n  call: R ", "\nnote: a G.711 call on this path rates R "}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
}

}  // namespace
}  // namespace lab
