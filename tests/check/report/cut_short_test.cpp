// A run cut short by -t or Ctrl-C: the parts not finished say so and draw no
// finding; and the probes' silence on SIP's port set against what another
// port answered.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "check/render/json.h"
#include "check/render/text.h"
#include "check/report/findings.h"
#include "check/report/report.h"
#include "check/report/state.h"
#include "judged.h"

namespace {

using check::BindingLifetime;
using check::Finding;
using check::Outcome;
using check::ProbeResult;
using check::Report;
using check::State;

ProbeResult probe(Outcome outcome) {
  ProbeResult result;
  result.outcome = outcome;
  if (outcome == Outcome::kAnswered) {
    result.rttMs = 1;
    result.reply = "OK 192.0.2.1:4000";
    result.mapped = "192.0.2.1:4000";
  }
  return result;
}

const Finding* findingOf(const std::vector<Finding>& findings, const std::string& id) {
  const auto found =
      std::find_if(findings.begin(), findings.end(), [&](const Finding& f) { return f.id == id; });
  return found == findings.end() ? nullptr : &*found;
}

std::vector<std::string> idsOf(const std::vector<Finding>& findings) {
  std::vector<std::string> ids;
  ids.reserve(findings.size());
  for (const Finding& finding : findings) ids.push_back(finding.id);
  return ids;
}

// The fault: a network finding from a part the cut left unfinished.
TEST(CheckCutShort, AnUnfinishedPartSaysSoAndDrawsNoFinding) {
  enum class Cut { kNone, kTimeout, kCtrlC };
  struct Case {
    const char* name;
    Cut cut;
    State state;
    std::vector<std::string> unfinished;
    std::optional<BindingLifetime> lifetime;
    bool refused;
    std::vector<std::string> ids;
  };
  const BindingLifetime atLeast4{4, std::nullopt, false};
  const Case cases[] = {
      // Every delay request still in flight: nothing is known, and it is
      // no sign of an old responder or of loss.
      {"cut with nothing answered yet",
       Cut::kTimeout,
       State::kOk,
       {"--binding-lifetime"},
       std::nullopt,
       false,
       {"not-finished"}},
      // A range so far is shown, but advice waits for the search's end.
      {"cut with a range so far",
       Cut::kCtrlC,
       State::kOk,
       {"--binding-lifetime"},
       atLeast4,
       false,
       {"not-finished"}},
      {"search ended, nothing acknowledged",
       Cut::kNone,
       State::kWarning,
       {},
       std::nullopt,
       false,
       {"binding-lifetime-unknown"}},
      {"search ended with a lifetime",
       Cut::kNone,
       State::kOk,
       {},
       atLeast4,
       false,
       {"keep-alive-interval"}},
      // Another part left unfinished takes nothing from the finished one.
      {"search ended, the media cut",
       Cut::kTimeout,
       State::kOk,
       {"--media"},
       atLeast4,
       false,
       {"keep-alive-interval", "not-finished"}},
      // Not cut: the list of parts not ended (a local failure's) is no note.
      {"not cut, a part left over",
       Cut::kNone,
       State::kOk,
       {"--media"},
       atLeast4,
       false,
       {"keep-alive-interval"}},
      {"refused",
       Cut::kNone,
       State::kWarning,
       {},
       std::nullopt,
       true,
       {"binding-lifetime-unknown"}},
  };
  for (const Case& c : cases) {
    Report report;
    report.port = 5060;
    report.address = "192.0.2.10:5060";
    report.probes = {probe(Outcome::kAnswered)};
    report.bindingLifetimeRun = true;
    report.bindingLifetime = c.lifetime;
    report.bindingLifetimeRefused = c.refused;
    report.unfinished = c.unfinished;
    if (c.cut == Cut::kTimeout) report.timedOutAfterS = 5;
    report.interrupted = c.cut == Cut::kCtrlC;
    const check::Judged judged = check::judge(report, {200, 20}, {500, 60});
    EXPECT_EQ(idsOf(judged.findings), c.ids) << c.name;
    EXPECT_EQ(judged.state, c.state) << c.name;
    if (const Finding* cut = findingOf(judged.findings, "not-finished")) {
      EXPECT_NE(cut->text.find(c.cut == Cut::kTimeout ? "by -t " : "by Ctrl-C "), std::string::npos)
          << cut->text;
      EXPECT_NE(cut->text.find(c.unfinished[0]), std::string::npos) << cut->text;
    }
    const nlohmann::json object = nlohmann::json::parse(check::renderJson(judged));
    EXPECT_EQ(object["not_finished"],
              c.cut == Cut::kNone ? nlohmann::json::array() : nlohmann::json(c.unfinished))
        << c.name;
    // What was not measured is null, never a made-up bound.
    EXPECT_EQ(object["binding_lifetime_s"].is_null(), !c.lifetime) << c.name;
  }
}

// The refusal's own words: nothing listens there, never an old responder
// or loss; and a cut search's line says it is not finished, not unknown.
TEST(CheckCutShort, ARefusalAndACutSearchAreToldForWhatTheyAre) {
  Report report;
  report.port = 5060;
  report.address = "192.0.2.10:5060";
  report.probes = {probe(Outcome::kRefused)};
  report.bindingLifetimeRun = true;
  report.bindingLifetimeRefused = true;
  const check::Judged refused = check::judge(report, {200, 20}, {500, 60});
  const Finding* unknown = findingOf(refused.findings, "binding-lifetime-unknown");
  ASSERT_NE(unknown, nullptr);
  EXPECT_NE(unknown->text.find("no probe responder listens at 192.0.2.10:5060"), std::string::npos)
      << unknown->text;
  EXPECT_EQ(unknown->text.find("older"), std::string::npos) << unknown->text;
  EXPECT_EQ(unknown->text.find("dropped"), std::string::npos) << unknown->text;
  EXPECT_NE(check::textSummary(refused).find("binding lifetime: unknown (refused)\n"),
            std::string::npos);

  // Every part's "no answer" note: the probes' refusal says nothing listens
  // there; silence leaves an old responder or loss open.
  for (const Outcome outcome : {Outcome::kRefused, Outcome::kSilent}) {
    Report unanswered;
    unanswered.port = 5060;
    unanswered.address = "192.0.2.10:5060";
    unanswered.probes = {probe(outcome)};
    unanswered.bindingLifetimeRun = true;
    unanswered.nat.emplace();
    unanswered.sizes.emplace();
    const std::vector<Finding> findings = check::findingsOf(unanswered);
    for (const char* id : {"binding-lifetime-unknown", "nat-unknown", "sizes-unknown"}) {
      const Finding* note = findingOf(findings, id);
      ASSERT_NE(note, nullptr) << id;
      const bool refusal = outcome == Outcome::kRefused;
      EXPECT_EQ(
          note->text.find("no probe responder listens at 192.0.2.10:5060") != std::string::npos,
          refusal)
          << note->text;
      EXPECT_EQ(note->text.find("older") != std::string::npos, !refusal) << note->text;
    }
  }

  report.bindingLifetimeRefused = false;
  report.probes = {probe(Outcome::kAnswered)};
  report.timedOutAfterS = 5;
  report.unfinished = {"--binding-lifetime"};
  EXPECT_NE(check::textSummary(judgedAs(report, State::kOk))
                .find("binding lifetime: not finished, nothing known yet\n"),
            std::string::npos);
  report.bindingLifetime = BindingLifetime{4, std::nullopt, false};
  EXPECT_NE(check::textSummary(judgedAs(report, State::kOk))
                .find("binding lifetime: longer than 4 s so far (not finished)\n"),
            std::string::npos);
}

// Cut before any probe ended, the service's reachability is unmeasured:
// UNKNOWN, whatever else finished.
TEST(CheckCutShort, NoProbeEndedIsUnknown) {
  Report report;
  report.port = 5060;
  report.timedOutAfterS = 1;
  report.unfinished = {"the probes", "--binding-lifetime"};
  report.bindingLifetimeRun = true;
  const check::Judged judged = check::judge(report, {200, 20}, {500, 60});
  EXPECT_EQ(judged.state, State::kUnknown);
  EXPECT_EQ(idsOf(judged.findings), std::vector<std::string>{"not-finished"});
}

TEST(CheckSipPortFiltered, SilenceOnTheSipPortWhileAnotherPortAnswered) {
  using check::Hop;
  using check::HopOutcome;
  const auto hop1 = probe::IpAddress::fromIpv4(0x0A000001);  // 10.0.0.1
  struct Case {
    const char* name;
    std::uint16_t port;
    Outcome probes;
    bool mediaEchoed;
    bool alternateAnswered;
    bool stunAnswered;
    std::vector<Hop> trace;
    const char* says;  // nullptr: no finding
  };
  const std::vector<Hop> silentAfterHop1 = {{1, hop1, 1.0, HopOutcome::kTimeExceeded},
                                            {2, std::nullopt, std::nullopt, HopOutcome::kSilent},
                                            {3, std::nullopt, std::nullopt, HopOutcome::kSilent}};
  const std::vector<Hop> reached = {{1, hop1, 1.0, HopOutcome::kAnswered}};
  const Case cases[] = {
      {"media echoed",
       5060,
       Outcome::kSilent,
       true,
       false,
       false,
       {},
       "were silent, while the media stream on port 5004 was answered"},
      {"the alternate port answered",
       5060,
       Outcome::kSilent,
       false,
       true,
       false,
       {},
       "while the responder's alternate port 5070 was answered"},
      {"the STUN server answered",
       5060,
       Outcome::kSilent,
       false,
       false,
       true,
       {},
       "while the STUN server on port 3478 was answered"},
      {"the hop where silence starts", 5060, Outcome::kSilent, true, false, false, silentAfterHop1,
       "were silent, silent from hop 2 on (after 10.0.0.1), while the media"},
      {"silent from the first hop",
       5060,
       Outcome::kSilent,
       true,
       false,
       false,
       {{1, std::nullopt, std::nullopt, HopOutcome::kSilent}},
       "silent from hop 1 on, while"},
      // Nothing else answered: silence is all that is known.
      {"nothing else answered", 5060, Outcome::kSilent, false, false, false, {}, nullptr},
      // A refusal is a host where nothing listens, not a filter.
      {"refused", 5060, Outcome::kRefused, true, false, false, {}, nullptr},
      // The trace reached the server on the probes' port: the port passes.
      {"the trace reached the server", 5060, Outcome::kSilent, true, false, false, reached,
       nullptr},
      // Probes to a responder on another port say nothing of SIP's.
      {"not the SIP port", 4000, Outcome::kSilent, true, false, false, {}, nullptr},
      {"the probes answered", 5060, Outcome::kAnswered, true, true, true, {}, nullptr},
  };
  for (const Case& c : cases) {
    Report report;
    report.port = c.port;
    report.probes = {probe(c.probes), probe(c.probes)};
    if (c.mediaEchoed) {
      report.media.emplace();
      report.media->serverPort = 5004;
      report.media->downstream.received = 40;
    }
    if (c.alternateAnswered) {
      report.nat.emplace();
      const probe::Endpoint mapped{probe::IpAddress::fromIpv4(0xC0000201), 4000};
      report.nat->seen.primary = check::Sighting{{}, std::nullopt};
      report.nat->seen.otherPort =
          check::Sighting{{probe::IpAddress::fromIpv4(0xC000020A), 5070}, mapped};
    }
    if (c.stunAnswered) {
      report.stun.emplace();
      report.stun->seen.server = {probe::IpAddress::fromIpv4(0xC0000214), 3478};
      report.stun->seen.primary.mapped = probe::Endpoint{probe::IpAddress::fromIpv4(1), 4000};
    }
    if (!c.trace.empty()) report.trace = check::Trace{c.trace};
    const std::vector<Finding> findings = check::findingsOf(report);
    const Finding* filtered = findingOf(findings, "sip-port-filtered");
    if (c.says == nullptr) {
      EXPECT_EQ(filtered, nullptr) << c.name << ": " << filtered->text;
      continue;
    }
    ASSERT_NE(filtered, nullptr) << c.name;
    EXPECT_EQ(filtered->severity, check::Severity::kWarning) << c.name;
    EXPECT_NE(filtered->text.find(c.says), std::string::npos) << c.name << ": " << filtered->text;
  }
}

}  // namespace
