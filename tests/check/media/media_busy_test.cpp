// A responder with no media session free for the check (BUSY in its cookie
// answer): when the check waits it out, and what it reports when it does
// not, which is never a verdict on the network.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "check/media/media_run.h"
#include "check/render/json.h"
#include "check/render/nagios.h"
#include "check/render/text.h"
#include "check/report/state.h"
#include "media_trace_fixture.h"

namespace {

using check::State;

TEST(MediaBusyWait, WaitsOnlyWhereTheWaitFitsTheRunsBounds) {
  struct Case {
    const char* name;
    std::uint32_t busySeconds;
    int waitsSoFar;
    std::optional<double> runLeftS;  // -t's seconds left; empty without -t
    int streamSeconds;
    double answerS;  // -W
    std::optional<double> wait;
  };
  const std::vector<Case> cases = {
      {"no -t: within -W", 1, 0, std::nullopt, 10, 1, 1},
      {"no -t: past -W", 2, 0, std::nullopt, 10, 1, std::nullopt},
      {"no -t: a long -W", 59, 0, std::nullopt, 10, 60, 59},
      // The wait, a cookie's answer, the stream and its last echoes.
      {"-t: all of it fits", 20, 0, 32.0, 10, 1, 20},
      {"-t: the stream would be cut", 20, 0, 31.9, 10, 1, std::nullopt},
      {"-t: past -W but within -t", 5, 0, 30.0, 10, 1, 5},
      {"-t: nothing left", 1, 0, -1.0, 1, 1, std::nullopt},
      {"a few waits at most", 1, check::kMaxBusyWaits - 1, std::nullopt, 10, 1, 1},
      {"then no more", 1, check::kMaxBusyWaits, 100.0, 10, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check::busyWaitS(c.busySeconds, c.waitsSoFar, c.runLeftS, c.streamSeconds, c.answerS),
              c.wait)
        << c.name;
  }
}

// Four probes answered, or all lost; then the media run as traced.
check::Report reportWith(const check::MediaTrace& trace, bool probesAnswered) {
  check::Report report;
  report.target = "192.0.2.2:5060";
  report.address = "192.0.2.2:5060";
  check::ProbeResult probe;
  probe.outcome = probesAnswered ? check::Outcome::kAnswered : check::Outcome::kSilent;
  if (probesAnswered) {
    probe.rttMs = 30;
    probe.reply = "OK 198.51.100.1:4000";
    probe.mapped = "198.51.100.1:4000";
  }
  report.probes.assign(4, probe);
  report.mediaRun = check::MediaRun{trace, 5004, 3.6, 3.1};
  return report;
}

check::MediaTrace busyBeforeTheStream() {
  check::MediaTrace trace;
  trace.localPort = 20000;
  trace.cookieAnswered = true;
  trace.busySeconds = 42;
  return trace;
}

// The cookie came without BUSY, another check took the session before the
// stream began: nothing was echoed, and the responder said BUSY after.
check::MediaTrace busyAfterAStreamNotEchoed() {
  check::MediaTrace trace = mediatest::streamOf(500);
  trace.busySeconds = 42;
  return trace;
}

std::vector<std::string> idsOf(const check::Judged& judged) {
  std::vector<std::string> ids;
  for (const check::Finding& finding : judged.findings) ids.push_back(finding.id);
  return ids;
}

TEST(MediaBusyReport, TheResponderBusyIsUnknownAndNoFindingOfThePath) {
  for (const check::MediaTrace& trace : {busyBeforeTheStream(), busyAfterAStreamNotEchoed()}) {
    const check::Judged judged = check::judge(reportWith(trace, true), {200, 20}, {500, 60});
    ASSERT_TRUE(judged.report.media);
    const check::MediaResult& media = *judged.report.media;
    EXPECT_EQ(media.verdict, check::MediaVerdict::kResponderBusy);
    EXPECT_FALSE(media.quality);
    EXPECT_FALSE(media.rttMs);
    EXPECT_FALSE(media.stoppedAfterMs);
    EXPECT_EQ(idsOf(judged), std::vector<std::string>{"media-responder-busy"});
    const check::Finding& finding = judged.findings.front();
    EXPECT_EQ(finding.severity, check::Severity::kUnknown);
    EXPECT_NE(finding.text.find("says nothing of the network"), std::string::npos) << finding.text;
    EXPECT_NE(finding.advice.find("try again in 42 s,"), std::string::npos) << finding.advice;
    EXPECT_EQ(judged.state, State::kUnknown);
  }
  // What the probes measured stands: their loss is CRITICAL still.
  EXPECT_EQ(check::judge(reportWith(busyBeforeTheStream(), false), {200, 20}, {500, 60}).state,
            State::kCritical);
}

// No cookie answer: the verdict follows what the responder's limits answer
// said of its cookie limits, or the path's when it said none or nothing.
TEST(MediaBusyReport, AnUnansweredCookieIsTheRespondersWhereItsCookieLimitsSaySo) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> cookiesLimited;
    check::MediaVerdict verdict;
    const char* finding;
  };
  const Case cases[] = {
      {"the limits dropped cookie requests", 7, check::MediaVerdict::kResponderBusy,
       "media-responder-busy"},
      {"the limits dropped none", 0, check::MediaVerdict::kBlocked, "media-blocked"},
      {"no limits answer", std::nullopt, check::MediaVerdict::kBlocked, "media-blocked"},
  };
  for (const Case& c : cases) {
    check::MediaTrace trace;
    trace.localPort = 20000;
    trace.cookiesLimited = c.cookiesLimited;
    const check::Judged judged = check::judge(reportWith(trace, true), {200, 20}, {500, 60});
    ASSERT_TRUE(judged.report.media) << c.name;
    EXPECT_EQ(judged.report.media->verdict, c.verdict) << c.name;
    EXPECT_EQ(idsOf(judged), std::vector<std::string>{c.finding}) << c.name;
  }
  check::MediaTrace trace;
  trace.cookiesLimited = 7;
  const check::Judged judged = check::judge(reportWith(trace, true), {200, 20}, {500, 60});
  EXPECT_EQ(judged.state, State::kUnknown);
  EXPECT_NE(judged.findings.front().text.find("dropped 7 requests"), std::string::npos)
      << judged.findings.front().text;
  EXPECT_EQ(nlohmann::json::parse(check::renderJson(judged))["media"]["busy_s"], nullptr);
}

// A stream of which nothing came back and no BUSY after it (the cookie asked
// again unanswered, as under a flood of cookie requests): the verdict
// follows what the responder's limits answer said of its session limits,
// or the path's when it said none or nothing.
TEST(MediaBusyReport, AStreamNotEchoedIsTheRespondersWhereItsSessionLimitsSaySo) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> mediaLimited;
    check::MediaVerdict verdict;
    const char* finding;
    State state;
  };
  const Case cases[] = {
      {"the limits refused media", 100, check::MediaVerdict::kResponderBusy, "media-responder-busy",
       State::kUnknown},
      {"the limits refused none", 0, check::MediaVerdict::kOneWay, "media-one-way",
       State::kCritical},
      {"no limits answer", std::nullopt, check::MediaVerdict::kOneWay, "media-one-way",
       State::kCritical},
  };
  for (const Case& c : cases) {
    check::MediaTrace trace = mediatest::streamOf(100);
    trace.mediaLimited = c.mediaLimited;
    const check::Judged judged = check::judge(reportWith(trace, true), {200, 20}, {500, 60});
    ASSERT_TRUE(judged.report.media) << c.name;
    EXPECT_EQ(judged.report.media->verdict, c.verdict) << c.name;
    EXPECT_EQ(idsOf(judged), std::vector<std::string>{c.finding}) << c.name;
    EXPECT_EQ(judged.state, c.state) << c.name;
  }
  // One echo came: the stream was the responder's, whatever it refused.
  check::MediaTrace echoed = mediatest::streamOf(100);
  echoed.echoes.push_back(mediatest::echoOf(0, 0, 1, 30));
  echoed.mediaLimited = 100;
  EXPECT_EQ(check::judge(reportWith(echoed, true), {200, 20}, {500, 60}).report.media->verdict,
            check::MediaVerdict::kAnswered);

  check::MediaTrace trace = mediatest::streamOf(100);
  trace.mediaLimited = 100;
  const check::Judged judged = check::judge(reportWith(trace, true), {200, 20}, {500, 60});
  EXPECT_NE(judged.findings.front().text.find("refused 100 media packets"), std::string::npos)
      << judged.findings.front().text;
  EXPECT_NE(check::textSummary(judged).find("  the responder's session limits refused 100 media "
                                            "packets from this address in the last minute"),
            std::string::npos)
      << check::textSummary(judged);
}

TEST(MediaBusyReport, EachOutputSaysTheResponderWasBusy) {
  const check::Judged judged =
      check::judge(reportWith(busyBeforeTheStream(), true), {200, 20}, {500, 60});
  const nlohmann::json report = nlohmann::json::parse(check::renderJson(judged));
  const nlohmann::json& media = report["media"];
  EXPECT_EQ(media["verdict"], "responder-busy");
  EXPECT_EQ(media["busy_s"], 42);
  EXPECT_EQ(media["upstream"]["sent"], 0);
  for (const char* key : {"rtt_ms", "r_factor", "mos", "grade"}) {
    EXPECT_TRUE(media[key].is_null()) << key;
  }
  EXPECT_EQ(report["findings"][0]["severity"], "unknown");

  const std::string text = check::textSummary(judged);
  EXPECT_NE(text.find("media: responder-busy (RTP from port 20000 to port 5004)\n"
                      "  the responder was busy (no media session free for this source): try "
                      "again in 42 s\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("this says nothing of the network [unknown]"), std::string::npos) << text;

  const std::string line = check::renderNagios(judged, check::Options{});
  EXPECT_EQ(line.rfind("DORODURUR UNKNOWN - media-responder-busy, answered, ", 0), 0u) << line;
  EXPECT_NE(line.find(", media responder-busy |"), std::string::npos) << line;
  EXPECT_NE(line.find(" mos=U;"), std::string::npos) << line;
}

}  // namespace
