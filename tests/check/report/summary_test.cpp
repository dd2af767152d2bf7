// The summary drawn from a run's findings: the cause in one line and each
// piece of advice once, ranked by how much it weighs.
#include "check/report/summary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using check::Action;
using check::Finding;
using check::Report;
using check::Severity;
using check::State;

// Both alg-rewrites and alg-hides-nat give this advice, so the summary is expected to merge them
// into one action. The cause line keeps only the advice before the semicolon.
constexpr const char* kAlg =
    "turn the router's SIP ALG off; where it cannot be, use SIP over TCP or another port";
constexpr const char* kKeepAlive = "send keep-alives at most every 14 s";
// An info finding and a critical finding both give this advice. The expected action therefore
// carries critical, the heaviest severity among its findings.
constexpr const char* kRelay = "have the provider relay the media";

// One answered probe, so the probes explain nothing. The cause has to come from the findings, or
// from the state when nothing above info is found.
Report probed() {
  Report report;
  check::ProbeResult probe;
  probe.outcome = check::Outcome::kAnswered;
  probe.reply = "OK 198.51.100.7:4000";
  report.probes = {probe};
  return report;
}

// A single default-constructed probe stands for a run that heard nothing. With only an info
// finding, the cause falls back to the silent probes.
Report silent() {
  Report report;
  report.probes = {check::ProbeResult{}};
  return report;
}

// The expected cause joins the cause finding's text up to its colon with its advice up to the
// semicolon. For example, "the stream stopped: gone" with kRelay gives "the stream stopped: have
// the provider relay the media". Text with no colon, like probes-lost's, is kept whole.
TEST(CheckSummary, CauseAndActionsFromTheFindings) {
  const Finding rewrites{"alg-rewrites", Severity::kWarning,
                         "a SIP helper on the way rewrote OPTIONS upstream: it changes SIP", kAlg};
  const Finding hides{"alg-hides-nat", Severity::kWarning,
                      "the Contact of REGISTER arrived with the public address: the provider "
                      "cannot tell",
                      kAlg};
  const Finding keepAlive{"keep-alive-interval", Severity::kInfo, "the mapping lived 29 s",
                          kKeepAlive};
  const Finding pinhole{"alg-media-pinhole-closed", Severity::kInfo, "filtered", kRelay};
  // Empty advice means plain and blocked yield no action, yet blocked can still be the cause when
  // it is the heaviest finding.
  const Finding plain{"nat-present", Severity::kInfo, "a NAT is on the way", ""};
  const Finding blocked{"media-blocked", Severity::kCritical,
                        "no media came back though the probes did: something drops it", ""};
  const Finding lost{"probes-lost", Severity::kWarning, "none of the 4 probes came back",
                     "run the check again with more probes (-c)"};
  const Finding cgnat{"cgnat", Severity::kWarning, "a carrier-grade NAT is likely",
                      "ask the provider for a public address"};

  // The state is handed to summaryOf rather than derived from the findings. A case can therefore
  // pair kOk or kCritical with findings that would not set it alone.
  struct Case {
    const char* name;
    Report report;
    std::vector<Finding> findings;
    State state;
    std::optional<std::string> cause;
    std::vector<Action> actions;
  };
  // Actions are expected in this order: by severity (critical, then warning, with unknown below
  // warning), then by how many findings give them. Each action lists its finding ids in the
  // findings' input order, as alg-media-pinhole-closed before media-stopped.
  const Case cases[] = {
      {"the SIP helper's advice once, for both its findings, above the info",
       probed(),
       {plain, keepAlive, rewrites, hides},
       State::kWarning,
       "a SIP helper on the way rewrote OPTIONS upstream: turn the router's SIP ALG off",
       {{kAlg, Severity::kWarning, {"alg-rewrites", "alg-hides-nat"}},
        {kKeepAlive, Severity::kInfo, {"keep-alive-interval"}}}},
      {"critical, then warning, then info, whatever the report's order",
       probed(),
       {pinhole, lost, {"media-stopped", Severity::kCritical, "the stream stopped: gone", kRelay}},
       State::kCritical,
       "the stream stopped: have the provider relay the media",
       {{kRelay, Severity::kCritical, {"alg-media-pinhole-closed", "media-stopped"}},
        {"run the check again with more probes (-c)", Severity::kWarning, {"probes-lost"}}}},
      {"among equals the advice more findings give is first, and names the cause",
       probed(),
       {cgnat, rewrites, hides},
       State::kWarning,
       "a SIP helper on the way rewrote OPTIONS upstream: turn the router's SIP ALG off",
       {{kAlg, Severity::kWarning, {"alg-rewrites", "alg-hides-nat"}},
        {"ask the provider for a public address", Severity::kWarning, {"cgnat"}}}},
      {"the heaviest finding is the cause even where it gives no advice",
       probed(),
       {rewrites, blocked},
       State::kCritical,
       "no media came back though the probes did",
       {{kAlg, Severity::kWarning, {"alg-rewrites"}}}},
      {"nothing above info: nothing wrong, the info's advice still listed",
       probed(),
       {plain, keepAlive},
       State::kOk,
       "nothing was found wrong",
       {{kKeepAlive, Severity::kInfo, {"keep-alive-interval"}}}},
      {"a state no finding explains says what set it",
       silent(),
       {plain},
       State::kCritical,
       "the probes were silent, and no other part found why",
       {}},
      {"what was measured outweighs a part that could not measure",
       probed(),
       {{"media-responder-busy", Severity::kUnknown, "the responder was busy: nothing measured",
         "try again in 60 s"},
        lost},
       State::kWarning,
       "none of the 4 probes came back: run the check again with more probes (-c)",
       {{"run the check again with more probes (-c)", Severity::kWarning, {"probes-lost"}},
        {"try again in 60 s", Severity::kUnknown, {"media-responder-busy"}}}},
      {"nothing measured: no cause", Report{}, {}, State::kCritical, std::nullopt, {}},
  };
  // EXPECT rather than ASSERT keeps every case running after a mismatch, and the streamed name
  // tells which case failed.
  for (const Case& c : cases) {
    const check::Summary summary = check::summaryOf(c.report, c.findings, c.state);
    EXPECT_EQ(summary.cause, c.cause) << c.name;
    EXPECT_EQ(summary.actions, c.actions) << c.name;
  }
}

}  // namespace
