#include "check/media/media_result.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "media/media_trace_fixture.h"

namespace {

using check::MediaTrace;
using check::MediaVerdict;

using mediatest::echoOf;
using mediatest::kEf;
using mediatest::streamOf;

TEST(MediaVerdicts, FromWhatCameBackOnTheMediaPort) {
  struct Case {
    const char* name;
    bool refused;
    bool cookie;
    bool echo;
    bool probesAnswered;
    MediaVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"echoed", false, true, true, true, MediaVerdict::kAnswered},
      {"nothing back, probes answered", false, false, false, true, MediaVerdict::kBlocked},
      {"nothing back at all", false, false, false, false, MediaVerdict::kSilent},
      {"cookie, no echo", false, true, false, true, MediaVerdict::kOneWay},
      {"refused", true, false, false, true, MediaVerdict::kRefused},
  };
  for (const Case& c : cases) {
    MediaTrace trace = streamOf(c.cookie ? 5 : 0);
    trace.cookieAnswered = c.cookie;
    trace.refused = c.refused;
    if (c.echo) trace.echoes.push_back(echoOf(0, 0, 1, 30));
    const check::MediaResult result = check::judgeMedia(trace, c.probesAnswered);
    EXPECT_EQ(check::mediaVerdictName(result.verdict), check::mediaVerdictName(c.verdict))
        << c.name;
    EXPECT_EQ(result.quality.has_value(), c.echo) << c.name;
  }
}

// Ten packets out; the responder got nine (packet 3 lost on the way out)
// and echoed them as its 0..8, of which its 4 (packet 5's echo) was lost on
// the way back and its 6 came twice. Every round trip 40 ms.
TEST(MediaFigures, EachDirectionAndTheCall) {
  MediaTrace trace = streamOf(10);
  const std::vector<int> answered = {0, 1, 2, 4, 6, 7, 7, 8, 9};
  const std::vector<int> sequence = {0, 1, 2, 3, 5, 6, 6, 7, 8};
  for (std::size_t i = 0; i < answered.size(); ++i) {
    // The responder's count when it echoed: one up for each of its echoes.
    trace.echoes.push_back(
        echoOf(answered[i], sequence[i], static_cast<std::uint32_t>(sequence[i] + 1), 40));
  }
  const check::MediaResult result = check::judgeMedia(trace, true);
  ASSERT_EQ(result.verdict, MediaVerdict::kAnswered);
  EXPECT_EQ(result.seconds, 0);  // ten packets are a fifth of a second

  EXPECT_EQ(result.upstream.sent, 10);
  EXPECT_EQ(result.upstream.received, 9);
  EXPECT_DOUBLE_EQ(result.upstream.lossPercent, 10);
  EXPECT_EQ(result.upstream.jitterMs, 1.5);
  EXPECT_FALSE(result.upstream.maxBurst) << "the responder does not tell";
  EXPECT_EQ(result.upstream.dscpKept, true);

  EXPECT_EQ(result.downstream.sent, 9);
  EXPECT_EQ(result.downstream.received, 8);
  EXPECT_NEAR(result.downstream.lossPercent, 100.0 / 9, 1e-9);
  EXPECT_EQ(result.downstream.maxBurst, 1);
  EXPECT_EQ(result.downstream.duplicates, 1);
  EXPECT_EQ(result.downstream.reordered, 0);
  // The same round trip for every echo: the way back did not jitter against
  // the timestamps, across their wrap.
  EXPECT_EQ(result.downstream.jitterMs, 0.0);
  EXPECT_EQ(result.downstream.dscpKept, true);

  ASSERT_TRUE(result.rttMs);
  EXPECT_DOUBLE_EQ(result.rttMs->min, 40);
  EXPECT_DOUBLE_EQ(result.rttMs->max, 40);

  // Half the round trip and the least buffer, 20 ms: 40 ms one way; the
  // worse loss, 11.1% on the way back, at random. G.107 gives R 62.85 and
  // MOS 3.25 for it (worked out apart from this code).
  ASSERT_TRUE(result.quality);
  EXPECT_DOUBLE_EQ(result.quality->jitterBufferMs, 20);
  EXPECT_DOUBLE_EQ(result.quality->oneWayDelayMs, 40);
  EXPECT_NEAR(result.quality->lossPercent, 100.0 / 9, 1e-9);
  EXPECT_DOUBLE_EQ(result.quality->burstRatio, 1);
  EXPECT_NEAR(result.quality->rFactor, 62.848, 1e-3);
  EXPECT_NEAR(result.quality->mos, 3.246, 1e-3);
  EXPECT_EQ(check::gradeName(result.quality->grade), "poor");
}

TEST(MediaFigures, JitterBufferIsTwiceTheLargerJitterAndAtLeastAPacket) {
  EXPECT_DOUBLE_EQ(check::jitterBufferMs(std::nullopt, std::nullopt), 20);
  EXPECT_DOUBLE_EQ(check::jitterBufferMs(3, 8), 20);
  EXPECT_DOUBLE_EQ(check::jitterBufferMs(13, 4), 26);
  EXPECT_DOUBLE_EQ(check::jitterBufferMs(4, 30), 60);
}

// Whether EF arrived intact each way: on the way out by what the responder
// saw, on the way back by what its echo, marked as the packet came, arrived
// with; unknown where it was not sent marked or not told.
TEST(MediaFigures, DscpKeptEachWay) {
  struct Case {
    const char* name;
    bool marked;
    bool classTold;
    std::uint8_t seenByResponder;
    std::optional<std::uint8_t> echoArrivedWith;
    std::optional<bool> upstream;
    std::optional<bool> downstream;
    std::optional<int> seenInstead;  // upstream's, else downstream's
  };
  const std::vector<Case> cases = {
      {"kept both ways", true, true, kEf, kEf << 2, true, true, std::nullopt},
      {"re-marked on the way out", true, true, 0, 0, false, std::nullopt, 0},
      {"re-marked on the way back", true, true, kEf, 10 << 2, true, false, 10},
      {"the ECN bits are no part of it", true, true, kEf, (kEf << 2) | 1, true, true, std::nullopt},
      {"the responder's system did not say", true, true, probe::kDscpUnknown, 0, std::nullopt,
       std::nullopt, std::nullopt},
      {"sent unmarked", false, true, 0, 0, std::nullopt, std::nullopt, std::nullopt},
      {"arrival not told", true, false, kEf, std::nullopt, true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    MediaTrace trace = streamOf(3);
    trace.marked = c.marked;
    trace.classTold = c.classTold;
    for (int i = 0; i < 3; ++i) {
      trace.echoes.push_back(echoOf(i, i, static_cast<std::uint32_t>(i + 1), 30, c.seenByResponder,
                                    c.echoArrivedWith));
    }
    const check::MediaResult result = check::judgeMedia(trace, true);
    EXPECT_EQ(result.upstream.dscpKept, c.upstream) << c.name;
    EXPECT_EQ(result.downstream.dscpKept, c.downstream) << c.name;
    const std::optional<int> instead =
        result.upstream.dscpSeen ? result.upstream.dscpSeen : result.downstream.dscpSeen;
    EXPECT_EQ(instead, c.seenInstead) << c.name;
  }
}

}  // namespace
