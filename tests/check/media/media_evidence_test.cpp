// What the media figures may say from the echoes that came: a stream whose
// echoes stop, packets too late for the jitter buffer, and echoes whose
// fields no responder could have written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "check/media/media_result.h"
#include "media/media_trace_fixture.h"

namespace {

using check::EchoSeen;
using check::MediaTrace;
using mediatest::echoOf;
using mediatest::streamOf;

// Ten seconds out, 500 packets; the first `answered` of them echoed, each
// after 30 ms, the responder counting each one.
MediaTrace answeredUpTo(int answered) {
  MediaTrace trace = streamOf(500);
  for (int i = 0; i < answered; ++i) {
    trace.echoes.push_back(echoOf(i, i, static_cast<std::uint32_t>(i + 1), 30));
  }
  return trace;
}

// Every packet sent counts, also those after the last echo: which way they
// were lost nothing tells, but the call lost them. Echoes that stop a second
// or more before the stream does are a stop, at the last packet answered.
TEST(MediaStop, EveryPacketSentCountsAndAStopIsToldWithItsTime) {
  struct Case {
    const char* name;
    int answered;
    std::optional<double> stoppedAfterMs;
  };
  const std::vector<Case> cases = {
      {"cut 3 s into 10", 150, 2980},
      {"the last 0.2 s unanswered is loss, no stop", 490, std::nullopt},
      {"every packet answered", 500, std::nullopt},
  };
  for (const Case& c : cases) {
    const check::MediaResult result = check::judgeMedia(answeredUpTo(c.answered), true);
    EXPECT_EQ(result.upstream.sent, 500) << c.name;
    EXPECT_EQ(result.upstream.received, c.answered) << c.name;
    EXPECT_DOUBLE_EQ(result.upstream.lossPercent, (500 - c.answered) / 5.0) << c.name;
    EXPECT_EQ(result.stoppedAfterMs, c.stoppedAfterMs) << c.name;
    ASSERT_TRUE(result.quality) << c.name;
    EXPECT_DOUBLE_EQ(result.quality->lossPercent, (500 - c.answered) / 5.0) << c.name;
  }
  const check::MediaResult cut = check::judgeMedia(answeredUpTo(150), true);
  EXPECT_EQ(check::gradeName(cut.quality->grade), "poor");
}

// 100 packets, every fifth echo `extraMs` later than the rest (40 ms): those
// later than the quickest echo by more than the jitter buffer are discarded
// by the receiver as if lost, and rated so, beside the loss itself.
std::vector<EchoSeen> lateEvery5th(double extraMs, const std::vector<int>& lost = {}) {
  std::vector<EchoSeen> echoes;
  int number = 0;
  for (int i = 0; i < 100; ++i) {
    if (std::find(lost.begin(), lost.end(), i) != lost.end()) continue;
    echoes.push_back(
        echoOf(i, number, static_cast<std::uint32_t>(number + 1), 40 + (i % 5 == 4 ? extraMs : 0)));
    ++number;
  }
  std::stable_sort(echoes.begin(), echoes.end(),
                   [](const EchoSeen& a, const EchoSeen& b) { return a.arrivedMs < b.arrivedMs; });
  return echoes;
}

TEST(MediaLate, PacketsLaterThanTheBufferAreDiscardedAndRated) {
  struct Case {
    const char* name;
    double extraMs;
    std::vector<int> lost;  // on the way out: never echoed
    int discarded;
    double lossPercent;
  };
  const std::vector<Case> cases = {
      {"all within the least buffer", 10, {}, 0, 0},
      {"every fifth 200 ms late", 200, {}, 20, 0},
      // A packet lost is no packet discarded: one of the late ones lost,
      // 19 discarded, and 1 of 100 lost.
      {"a late one lost", 200, {4}, 19, 1},
  };
  for (const Case& c : cases) {
    MediaTrace trace = streamOf(100);
    trace.echoes = lateEvery5th(c.extraMs, c.lost);
    const check::MediaResult result = check::judgeMedia(trace, true);
    ASSERT_TRUE(result.quality) << c.name;
    EXPECT_EQ(result.downstream.discarded, c.discarded) << c.name;
    ASSERT_TRUE(result.downstream.discardPercent) << c.name;
    EXPECT_NEAR(*result.downstream.discardPercent, c.discarded * 100.0 / (100 - c.lost.size()),
                1e-9)
        << c.name;
    // The responder tells no arrival times: the way out's discards are in
    // the echoes', which ride both ways.
    EXPECT_FALSE(result.upstream.discarded) << c.name;
    EXPECT_NEAR(result.quality->lossPercent,
                std::max(result.upstream.lossPercent,
                         result.downstream.lossPercent + *result.downstream.discardPercent),
                1e-9)
        << c.name;
    EXPECT_DOUBLE_EQ(result.quality->discardPercent, *result.downstream.discardPercent) << c.name;
  }
  MediaTrace late = streamOf(100);
  late.echoes = lateEvery5th(200);
  EXPECT_NE(check::gradeName(check::judgeMedia(late, true).quality->grade), "good");
}

// One echo of fifty edited as no responder could have made it: it is
// counted as invalid and nothing of it believed; every figure stays what
// the other 49 say, each within what was sent.
TEST(MediaLyingPeer, AnEchoOutOfItsRangeIsCountedAndNotBelieved) {
  struct Case {
    const char* name;
    std::function<void(EchoSeen&)> edit;
  };
  const std::vector<Case> cases = {
      {"a forged send time", [](EchoSeen& e) { e.echo.sentMicros += 1'000'000'000'000; }},
      {"a send time other than the packet's", [](EchoSeen& e) { e.echo.sentMicros += 5000; }},
      {"a jitter longer than the stream", [](EchoSeen& e) { e.echo.jitterMicros = 0xFFFFFFFF; }},
      {"an echo number beyond the packets sent", [](EchoSeen& e) { e.echo.rtp.sequence = 65535; }},
      {"a count beyond the packets sent", [](EchoSeen& e) { e.echo.received = 1'000'000'000; }},
      {"a count of none", [](EchoSeen& e) { e.echo.received = 0; }},
      {"a timestamp between packets", [](EchoSeen& e) { e.echo.rtp.timestamp += 80; }},
      {"a packet not sent yet", [](EchoSeen& e) { e.echo.rtp.timestamp += 160 * 20; }},
  };
  for (const Case& c : cases) {
    MediaTrace trace = streamOf(50);
    for (int i = 0; i < 50; ++i) {
      trace.echoes.push_back(echoOf(i, i, static_cast<std::uint32_t>(i + 1), 30));
    }
    c.edit(trace.echoes[20]);
    const check::MediaResult result = check::judgeMedia(trace, true);
    EXPECT_EQ(result.invalidEchoes, 1) << c.name;
    ASSERT_TRUE(result.rttMs) << c.name;
    EXPECT_DOUBLE_EQ(result.rttMs->min, 30) << c.name;
    EXPECT_DOUBLE_EQ(result.rttMs->max, 30) << c.name;
    EXPECT_EQ(result.upstream.sent, 50) << c.name;
    EXPECT_EQ(result.upstream.received, 50) << c.name;
    EXPECT_EQ(result.upstream.jitterMs, 1.5) << c.name;
    EXPECT_EQ(result.downstream.sent, 50) << c.name;
    EXPECT_EQ(result.downstream.received, 49) << c.name;
    ASSERT_TRUE(result.quality) << c.name;
    EXPECT_DOUBLE_EQ(result.quality->jitterBufferMs, 20) << c.name;
    EXPECT_GT(result.quality->rFactor, 80) << c.name;
  }
}

// Only invalid echoes: nothing is believed, so nothing is rated, and no
// network is blamed: the peer is no responder.
TEST(MediaLyingPeer, NothingButInvalidEchoesIsNoAnswer) {
  MediaTrace trace = streamOf(50);
  for (int i = 0; i < 50; ++i) {
    EchoSeen seen = echoOf(i, i, static_cast<std::uint32_t>(i + 1), 30);
    seen.echo.sentMicros = 0;
    trace.echoes.push_back(seen);
  }
  trace.echoes.front().echo.received = 7;  // the one whose send time was 0, its count wrong
  const check::MediaResult result = check::judgeMedia(trace, true);
  EXPECT_EQ(result.invalidEchoes, 50);
  EXPECT_FALSE(result.rttMs);
  EXPECT_FALSE(result.quality);
  EXPECT_EQ(check::mediaVerdictName(result.verdict), "invalid");
}

}  // namespace
