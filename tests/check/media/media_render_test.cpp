// A media result in the run's state, its findings and each rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/render/json.h"
#include "check/render/nagios.h"
#include "check/render/text.h"
#include "check/report/findings.h"
#include "check/report/state.h"
#include "judged.h"

namespace {

using check::MediaResult;
using check::MediaVerdict;
using check::Report;
using check::Severity;
using check::State;

// Four probes answered, then the media as given.
Report withMedia(const MediaResult& media) {
  Report report;
  report.target = "192.0.2.2:5060";
  report.address = "192.0.2.2:5060";
  // The same answered probe four times over, so the probes give every case the same base and only
  // the media differs between the cases below.
  check::ProbeResult probe;
  probe.outcome = check::Outcome::kAnswered;
  probe.rttMs = 30;
  probe.reply = "OK 198.51.100.1:4000";
  probe.mapped = "198.51.100.1:4000";
  report.probes.assign(4, probe);
  report.media = media;
  return report;
}

// 500 packets each way, 25 of the echoes lost, rated as given.
MediaResult answeredWith(double mos, check::Grade grade) {
  MediaResult media;
  media.verdict = MediaVerdict::kAnswered;
  media.seconds = 10;
  media.localPort = 20000;
  media.serverPort = 5004;
  // Fields in declaration order; the JSON test reads them back as sent, received, loss_percent,
  // max_burst, then a fifth with no key, duplicates, reordered, jitter_ms, dscp_kept, a tenth with
  // no key, discarded and discard_percent; upstream leaves null whatever the responder cannot
  // tell.
  media.upstream = {500,          500, 0,    std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, 2.5, true, std::nullopt, std::nullopt, std::nullopt};
  // 25 of 500 echoes lost is the 5% loss, and 10 of 500 discarded is the 2%; dscp_kept false with
  // a 0 after it is what the text renders as "DSCP EF became 0".
  media.downstream = {500, 475, 5, 3, 1.25, 0, 1, 4.25, false, 0, 10, 2.0};
  // Rendered as min/avg/max 20/30/45; the fourth value has no JSON key.
  media.rttMs = check::RttFigures{20, 30, 45, 0};
  // Of these only the fifth (R 75.5), the mos and the grade are read back, and R stays 75.5
  // whatever mos a case passes.
  media.quality = check::CallQuality{35, 20, 5, 1.2, 75.5, mos, grade};
  // The state test puts 3.6 itself at OK, 3.59 at WARNING and 3.09 at CRITICAL, so both limits are
  // inclusive lower bounds, shown in the perfdata as "3.6:" and "3.1:".
  media.mosWarning = 3.6;
  media.mosCritical = 3.1;
  return media;
}

// No echo means no quality or round trip, and localPort is left unset, which the text renders as
// "port 0".
MediaResult notAnswered(MediaVerdict verdict) {
  MediaResult media;
  media.verdict = verdict;
  media.seconds = 10;
  media.serverPort = 5004;
  // A one-way run got the cookie answered and sent its stream, whose 500 appear in the JSON and
  // text; a blocked or refused one sent nothing counted.
  media.upstream.sent = verdict == MediaVerdict::kOneWay ? 500 : 0;
  media.mosWarning = 3.6;
  media.mosCritical = 3.1;
  return media;
}

// The pointer points into the caller's vector, is valid only while it lives, is the first match,
// and is null when the id is absent.
const check::Finding* findingOf(const std::vector<check::Finding>& findings, const char* id) {
  const auto found = std::find_if(findings.begin(), findings.end(),
                                  [id](const check::Finding& finding) { return finding.id == id; });
  return found == findings.end() ? nullptr : &*found;
}

TEST(MediaState, VerdictsAndTheMosAgainstItsLimits) {
  struct Case {
    const char* name;
    MediaResult media;
    const char* finding;
    Severity severity;
    State state;
  };
  const std::vector<Case> cases = {
      {"good call", answeredWith(4.3, check::Grade::kGood), "media-quality", Severity::kInfo,
       State::kOk},
      {"at the warning limit", answeredWith(3.6, check::Grade::kFair), "media-quality",
       Severity::kInfo, State::kOk},
      {"under it", answeredWith(3.59, check::Grade::kPoor), "media-quality", Severity::kWarning,
       State::kWarning},
      {"under the critical limit", answeredWith(3.09, check::Grade::kPoor), "media-quality",
       Severity::kCritical, State::kCritical},
      {"blocked", notAnswered(MediaVerdict::kBlocked), "media-blocked", Severity::kCritical,
       State::kCritical},
      {"one way", notAnswered(MediaVerdict::kOneWay), "media-one-way", Severity::kCritical,
       State::kCritical},
      {"no media port", notAnswered(MediaVerdict::kRefused), "media-refused", Severity::kWarning,
       State::kWarning},
  };
  for (const Case& c : cases) {
    const Report report = withMedia(c.media);
    const std::vector<check::Finding> findings = check::findingsOf(report);
    const check::Finding* finding = findingOf(findings, c.finding);
    // Stops the case before the null pointer is read below.
    ASSERT_NE(finding, nullptr) << c.name;
    EXPECT_EQ(finding->severity, c.severity) << c.name;
    EXPECT_EQ(check::judge(report, {200, 20}, {500, 60}).state, c.state) << c.name;
  }
  // Limits of one's own: the same call critical under -C ...,3.7.
  MediaResult strict = answeredWith(3.65, check::Grade::kFair);
  // 3.65 is above the default 3.6 but under this 3.7, so the same call turns CRITICAL.
  strict.mosWarning = 4;
  strict.mosCritical = 3.7;
  EXPECT_EQ(check::judge(withMedia(strict), {200, 20}, {500, 60}).state, State::kCritical);
}

TEST(MediaState, ReMarkedDscpIsANoteOfTheDirection) {
  const std::vector<check::Finding> findings =
      check::findingsOf(withMedia(answeredWith(4.3, check::Grade::kGood)));
  const check::Finding* bleached = findingOf(findings, "media-dscp-bleached");
  ASSERT_NE(bleached, nullptr);
  EXPECT_EQ(bleached->severity, Severity::kInfo);
  EXPECT_NE(bleached->text.find("arrived back here as DSCP 0"), std::string::npos)
      << bleached->text;
  // Only the downstream came back re-marked, so the finding appears once, not once for each
  // direction.
  EXPECT_EQ(std::count_if(findings.begin(), findings.end(),
                          [](const check::Finding& f) { return f.id == "media-dscp-bleached"; }),
            1);
}

TEST(MediaJson, KeysOfEachDirectionAndTheCall) {
  const nlohmann::json report = nlohmann::json::parse(
      check::renderJson(judgedAs(withMedia(answeredWith(3.95, check::Grade::kFair)), State::kOk)));
  const nlohmann::json& media = report["media"];
  EXPECT_EQ(media["verdict"], "answered");
  // Whole objects are compared, so an extra key, a missing key or a 0 where null is expected fails
  // the test.
  EXPECT_EQ(media["upstream"],
            nlohmann::json::parse(R"({"sent": 500, "received": 500, "loss_percent": 0.0,
              "max_burst": null, "jitter_ms": 2.5, "dscp_kept": true, "duplicates": null,
              "reordered": null, "discarded": null, "discard_percent": null})"));
  EXPECT_EQ(media["downstream"],
            nlohmann::json::parse(R"({"sent": 500, "received": 475, "loss_percent": 5.0,
              "max_burst": 3, "jitter_ms": 4.25, "dscp_kept": false, "duplicates": 0,
              "reordered": 1, "discarded": 10, "discard_percent": 2.0})"));
  EXPECT_EQ(media["invalid_echoes"], 0);
  // answeredWith never sets a stop, so the key is present and null.
  EXPECT_TRUE(media["stopped_after_s"].is_null());
  EXPECT_EQ(media["rtt_ms"], nlohmann::json::parse(R"({"min": 20.0, "avg": 30.0, "max": 45.0})"));
  EXPECT_EQ(media["r_factor"], 75.5);
  EXPECT_EQ(media["mos"], 3.95);
  EXPECT_EQ(media["grade"], "fair");

  // Without an echo only what the check sent is known.
  const nlohmann::json blocked = nlohmann::json::parse(check::renderJson(
      judgedAs(withMedia(notAnswered(MediaVerdict::kOneWay)), State::kCritical)))["media"];
  EXPECT_EQ(blocked["verdict"], "one-way");
  EXPECT_EQ(blocked["upstream"]["sent"], 500);
  // Every figure that needs an echo renders as null rather than 0.
  for (const char* way : {"upstream", "downstream"}) {
    for (const char* key : {"received", "loss_percent", "max_burst", "jitter_ms", "dscp_kept"}) {
      EXPECT_TRUE(blocked[way][key].is_null()) << way << " " << key;
    }
  }
  // The downstream's sent is the responder's count of echoes, unknown without one.
  EXPECT_TRUE(blocked["downstream"]["sent"].is_null());
  for (const char* key : {"rtt_ms", "r_factor", "mos", "grade"}) {
    EXPECT_TRUE(blocked[key].is_null()) << key;
  }
  // No --media, no key.
  Report plain = withMedia(notAnswered(MediaVerdict::kBlocked));
  // With no media at all the key is left out, not written as null.
  plain.media.reset();
  EXPECT_FALSE(
      nlohmann::json::parse(check::renderJson(judgedAs(plain, State::kOk))).contains("media"));
}

TEST(MediaText, EachDirectionTheRoundTripAndTheCall) {
  const std::string text =
      check::textSummary(judgedAs(withMedia(answeredWith(3.95, check::Grade::kFair)), State::kOk));
  // Figures that are null in a direction are left out of its line (the upstream has no burst or
  // duplicates), and whole percentages print without decimals: 5.0 as "5%", 2.0 as "(2%)".
  EXPECT_NE(text.find("media: answered (RTP from port 20000 to port 5004, 10 s)\n"
                      "  upstream: 500 sent, 500 received, 0% loss, jitter 2.500 ms, DSCP EF "
                      "kept\n"
                      "  downstream: 500 sent, 475 received, 5% loss, longest burst 3, 0 "
                      "duplicated, 1 reordered, jitter 4.250 ms, 10 too late for the jitter "
                      "buffer (2%), DSCP EF became 0\n"
                      "  rtt min/avg/max = 20.000/30.000/45.000 ms\n"
                      "  call: R 75.5, MOS 3.95, fair\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("note: a G.711 call on this path rates R 75.5, MOS 3.95: fair"),
            std::string::npos)
      << text;
}

TEST(MediaText, WithoutAnEchoWhatWasSentOrThatNothingWas) {
  const std::string oneWay =
      check::textSummary(judgedAs(withMedia(notAnswered(MediaVerdict::kOneWay)), State::kCritical));
  EXPECT_NE(oneWay.find("media: one-way (RTP from port 0 to port 5004, 10 s)\n"
                        "  500 sent, no echo came back\n"),
            std::string::npos)
      << oneWay;
  const std::string blocked = check::textSummary(
      judgedAs(withMedia(notAnswered(MediaVerdict::kBlocked)), State::kCritical));
  // Unlike one-way, a blocked run states no duration, since no stream was sent.
  EXPECT_NE(blocked.find("media: blocked (RTP from port 0 to port 5004)\n"
                         "  the cookie request got no answer\n"),
            std::string::npos)
      << blocked;
}

TEST(MediaNagios, StatusAndPerfdata) {
  const check::Options options;
  const std::string line = check::renderNagios(
      judgedAs(withMedia(answeredWith(3.95, check::Grade::kFair)), State::kOk), options);
  EXPECT_NE(line.find(", media answered, MOS 3.95 (fair)"), std::string::npos) << line;
  // Perfdata fields are value;warn;crit;min;max; the jitter and loss shown, 4.250 and 5%, are the
  // downstream's, the larger of the two directions here.
  EXPECT_NE(line.find(" mos=3.95;3.6:;3.1:;1;4.5 jitter=4.250ms media_loss=5%;;;0;100\n"),
            std::string::npos)
      << line;
  const std::string blocked = check::renderNagios(
      judgedAs(withMedia(notAnswered(MediaVerdict::kBlocked)), State::kCritical), options);
  // The finding that made it CRITICAL leads, and is not named twice.
  EXPECT_EQ(blocked.rfind("DORODURUR CRITICAL - media-blocked, answered, ", 0), 0u) << blocked;
  EXPECT_NE(blocked.find(", media blocked |"), std::string::npos) << blocked;
  // Every figure unknown without an echo renders as U.
  EXPECT_NE(blocked.find(" mos=U;3.6:;3.1:;1;4.5 jitter=U media_loss=U;;;0;100\n"),
            std::string::npos)
      << blocked;
}

}  // namespace
