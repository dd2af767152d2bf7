#include "check/report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "check/report/findings.h"
#include "check/report/state.h"
#include "check/report/verdict.h"

namespace {

using check::Outcome;
using check::ProbeResult;
using check::Report;
using check::State;
using check::Verdict;

ProbeResult answered(double rttMs, const char* mapped = "192.0.2.1:4000") {
  ProbeResult probe;
  probe.outcome = Outcome::kAnswered;
  probe.rttMs = rttMs;
  probe.reply = std::string("OK ") + mapped;
  probe.mapped = mapped;
  return probe;
}

ProbeResult lost(Outcome outcome = Outcome::kSilent) {
  ProbeResult probe;
  probe.outcome = outcome;
  return probe;
}

Report reportOf(std::vector<ProbeResult> probes) {
  Report report;
  report.probes = std::move(probes);
  return report;
}

TEST(CheckStatistics, FiguresAsPingComputesThem) {
  const std::vector<double> rtts = {1, 2, 3, 4};
  const check::Statistics s = check::summarize(5, rtts);
  EXPECT_EQ(s.sent, 5);
  EXPECT_EQ(s.received, 4);
  EXPECT_DOUBLE_EQ(s.lossPercent, 20);
  ASSERT_TRUE(s.rttMs);
  EXPECT_DOUBLE_EQ(s.rttMs->min, 1);
  EXPECT_DOUBLE_EQ(s.rttMs->max, 4);
  EXPECT_DOUBLE_EQ(s.rttMs->avg, 2.5);
  // The population deviation, not the sample one (which would be 1.29).
  EXPECT_NEAR(s.rttMs->mdev, std::sqrt(1.25), 1e-12);

  const std::vector<double> same = {0.1, 0.1, 0.1};
  const check::Statistics flat = check::summarize(3, same);
  EXPECT_EQ(flat.rttMs->mdev, 0);  // never NaN from a rounding below zero
  EXPECT_EQ(flat.lossPercent, 0);

  const check::Statistics none = check::summarize(3, {});
  EXPECT_DOUBLE_EQ(none.lossPercent, 100);
  EXPECT_FALSE(none.rttMs);
  EXPECT_EQ(check::summarize(0, {}).lossPercent, 0);
}

TEST(CheckVerdict, AnyAnswerWinsThenRefusalThenUnreachableThenSilence) {
  struct Case {
    std::vector<ProbeResult> probes;
    Verdict expected;
  };
  const std::vector<Case> cases = {
      {{answered(1)}, Verdict::kAnswered},
      {{lost(), lost(Outcome::kRefused), answered(1)}, Verdict::kAnswered},
      {{lost(), lost(Outcome::kUnreachable), lost(Outcome::kRefused)}, Verdict::kRefused},
      {{lost(), lost(Outcome::kUnreachable)}, Verdict::kUnreachable},
      {{lost(Outcome::kRejected), lost(Outcome::kRefused)}, Verdict::kRefused},
      {{lost(Outcome::kProhibited), lost(Outcome::kRejected)}, Verdict::kRejected},
      {{lost(Outcome::kUnreachable), lost(Outcome::kProhibited)}, Verdict::kProhibited},
      {{lost(), lost()}, Verdict::kSilent},
      {{}, Verdict::kSilent},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(check::verdictOf(reportOf(cases[i].probes)), cases[i].expected) << "case " << i;
  }
  Report dns;
  dns.dnsFailure = true;
  dns.error = "Socket Error # 11001: Host not found.";
  EXPECT_EQ(check::verdictOf(dns), Verdict::kDnsFailure);
}

TEST(CheckMapped, DistinctAddressesInTheOrderSeen) {
  ProbeResult odd = answered(1);
  odd.mapped = "";  // a reply of another shape names no address
  const Report report = reportOf({answered(1, "192.0.2.1:4000"), lost(), odd,
                                  answered(1, "192.0.2.1:4001"), answered(1, "192.0.2.1:4000")});
  EXPECT_EQ(check::mappedOf(report.probes),
            (std::vector<std::string>{"192.0.2.1:4000", "192.0.2.1:4001"}));
}

TEST(CheckState, LimitsOnAverageRttAndLossAtOrAbove) {
  const check::Thresholds warning{200, 20};
  const check::Thresholds critical{500, 60};
  struct Case {
    const char* name;
    std::vector<ProbeResult> probes;
    State expected;
  };
  const std::vector<Case> cases = {
      {"fast, no loss", {answered(10), answered(20)}, State::kOk},
      {"average just under warning", {answered(199), answered(199.9)}, State::kOk},
      {"average at warning", {answered(150), answered(250)}, State::kWarning},
      {"average at critical", {answered(500)}, State::kCritical},
      {"one slow probe of four, average under",
       {answered(1), answered(1), answered(1), answered(700)},
       State::kOk},
      {"loss 20%", {answered(1), answered(1), answered(1), answered(1), lost()}, State::kWarning},
      {"loss 25%", {answered(1), answered(1), answered(1), lost()}, State::kWarning},
      {"loss 60%", {answered(1), answered(1), lost(), lost(), lost()}, State::kCritical},
      {"loss under warning",
       {answered(1), answered(1), answered(1), answered(1), answered(1), answered(1), lost()},
       State::kOk},
      {"nothing came back", {lost(), lost()}, State::kCritical},
      {"refused", {lost(Outcome::kRefused)}, State::kCritical},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check::judge(reportOf(c.probes), warning, critical).state, c.expected) << c.name;
  }
  // No answer is critical even when the limits would allow all loss.
  EXPECT_EQ(check::judge(reportOf({lost()}), {200, 100}, {500, 100}).state, State::kCritical);
}

TEST(CheckState, DnsFailureCriticalLocalFailureUnknownAlgRewriteAtLeastWarning) {
  const check::Thresholds warning{200, 20};
  const check::Thresholds critical{500, 60};
  Report dns;
  dns.dnsFailure = true;
  dns.error = "Socket Error # 11001: Host not found.";
  EXPECT_EQ(check::judge(dns, warning, critical).state, State::kCritical);

  Report local = reportOf({answered(1)});
  local.error = "Socket Error # 10048: Address already in use.";
  EXPECT_EQ(check::judge(local, warning, critical).state, State::kUnknown);

  Report rewritten = reportOf({answered(1)});
  rewritten.alg.upstream = check::AlgState::kRewritten;
  EXPECT_EQ(check::judge(rewritten, warning, critical).state, State::kWarning);
  rewritten.alg = {};
  rewritten.alg.downstream = check::AlgState::kRewritten;
  EXPECT_EQ(check::judge(rewritten, warning, critical).state, State::kWarning);
  // A rewrite does not soften a worse state.
  Report slow = reportOf({answered(900)});
  slow.alg.upstream = check::AlgState::kRewritten;
  EXPECT_EQ(check::judge(slow, warning, critical).state, State::kCritical);
  Report untouched = reportOf({answered(1)});
  untouched.alg.upstream = check::AlgState::kUnchanged;
  untouched.alg.downstream = check::AlgState::kNoAnswer;
  EXPECT_EQ(check::judge(untouched, warning, critical).state, State::kOk);
}

ProbeResult foreign(const char* bytes = "HELLO") {
  ProbeResult probe;
  probe.outcome = Outcome::kAnswered;
  probe.rttMs = 1;
  probe.reply = bytes;
  return probe;
}

std::vector<std::string> idsOf(const Report& report) {
  std::vector<std::string> ids;
  for (const check::Finding& finding : check::findingsOf(report)) ids.push_back(finding.id);
  return ids;
}

// Something else answering is its own verdict when nothing else answered,
// and at least WARNING always; nothing sent is not a network verdict.
TEST(CheckVerdict, ForeignRepliesAndRunsThatSentNothing) {
  const check::Thresholds warning{200, 20};
  const check::Thresholds critical{500, 60};
  const Report only = reportOf({foreign(), foreign()});
  EXPECT_EQ(check::verdictOf(only), Verdict::kForeignReply);
  EXPECT_EQ(check::judge(only, warning, critical).state, State::kWarning);
  EXPECT_EQ(idsOf(only), std::vector<std::string>{"foreign-reply"});

  const Report mixed = reportOf({answered(1), foreign()});
  EXPECT_EQ(check::verdictOf(mixed), Verdict::kAnswered);
  EXPECT_EQ(check::judge(mixed, warning, critical).state, State::kWarning);

  Report busy;
  busy.error = "cannot send from port 5060: Socket Error # 10048: Address already in use.";
  EXPECT_EQ(check::verdictOf(busy), Verdict::kNotProbed);
  EXPECT_EQ(check::verdictName(check::verdictOf(busy)), "not-probed");
  EXPECT_EQ(check::judge(busy, warning, critical).state, State::kUnknown);
  // A failure after the probes leaves their verdict standing.
  Report late = reportOf({answered(1)});
  late.error = busy.error;
  EXPECT_EQ(check::verdictOf(late), Verdict::kAnswered);
}

bool has(const std::vector<std::string>& ids, const char* id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// No order of answers and losses tells the responder's per-source limit from
// loss: the patterns 10% loss each way made (three answered then silence;
// 3, 6, 9 and 10 lost around 4, 5, 7 and 8 answered) are loss, and only the
// responder's own count says its limit dropped any, as it does where checks
// beside this one share the address.
TEST(CheckFindings, OnlyTheRespondersWordIsItsLimit) {
  const ProbeResult a = answered(1);
  const std::vector<std::vector<ProbeResult>> lossPatterns = {
      {a, a, a, lost()},
      {a, a, lost(), a, a, lost(), a, a, lost(), lost()},
      {a, a, lost(), lost()},
  };
  for (const std::vector<ProbeResult>& probes : lossPatterns) {
    Report report = reportOf(probes);
    EXPECT_FALSE(has(idsOf(report), "responder-limited")) << probes.size();
    report.responderLimits = check::ResponderLimits{};
    EXPECT_FALSE(has(idsOf(report), "responder-limited")) << probes.size();
  }
  // Three checks from one address at 5 a second each pass the default
  // limit: this one's probes all answered, the responder still says so.
  Report shared = reportOf({a, a, a, a});
  shared.responderLimits = check::ResponderLimits{{12, 0, 0, 0, 0}};
  const std::vector<check::Finding> findings = check::findingsOf(shared);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].id, "responder-limited");
  EXPECT_EQ(findings[0].severity, check::Severity::kInfo);
  EXPECT_NE(findings[0].text.find("dropped 12 requests"), std::string::npos) << findings[0].text;
  EXPECT_NE(findings[0].text.find("0 of the missing probes"), std::string::npos)
      << findings[0].text;
}

// As many missing probes as the per-source and overall buckets dropped are
// the limit's: the loss judged is only the rest, over the probes the limit
// left to the network. Drops of the other limits are told, but excuse no
// probe; and a responder that says nothing excuses none.
TEST(CheckFindings, LossIsTheNetworksOnlyBeyondWhatTheLimitsDropped) {
  const ProbeResult a = answered(1);
  const auto series = [&](int answeredCount, int lostCount) {
    std::vector<ProbeResult> probes(static_cast<std::size_t>(answeredCount), a);
    probes.insert(probes.end(), static_cast<std::size_t>(lostCount), lost());
    return probes;
  };
  struct Case {
    const char* name;
    std::vector<ProbeResult> probes;
    std::optional<probe::LimitDrops> dropped;
    std::optional<int> limited;
    double networkLoss;
    State state;
  };
  const std::vector<Case> cases = {
      {"all missing are the per-source limit's", series(4, 6), probe::LimitDrops{6}, 6, 0,
       State::kOk},
      {"more dropped than missing: other checks' drops", series(4, 6), probe::LimitDrops{9, 3}, 6,
       0, State::kOk},
      {"the overall bucket's too", series(4, 6), probe::LimitDrops{2, 4}, 6, 0, State::kOk},
      {"beyond the limit, loss", series(4, 6), probe::LimitDrops{4}, 4, 100.0 * 2 / 6,
       State::kWarning},
      {"only the delay table's drops", series(4, 6), probe::LimitDrops{0, 0, 6, 0, 0}, 0, 60,
       State::kCritical},
      {"told none", series(4, 6), probe::LimitDrops{}, 0, 60, State::kCritical},
      {"not told", series(4, 6), std::nullopt, std::nullopt, 60, State::kCritical},
      // Every probe limited: the limits answer shows the server reachable,
      // and the path went unmeasured.
      {"every probe limited", series(0, 4), probe::LimitDrops{4}, 4, 0, State::kUnknown},
      {"every probe lost, not told", series(0, 4), std::nullopt, std::nullopt, 100,
       State::kCritical},
  };
  for (const Case& c : cases) {
    Report report = reportOf(c.probes);
    if (c.dropped) report.responderLimits = check::ResponderLimits{*c.dropped};
    EXPECT_EQ(check::probesLimited(report), c.limited) << c.name;
    EXPECT_NEAR(check::networkSeries(report).lossPercent, c.networkLoss, 1e-9) << c.name;
    const check::Judged judged = check::judge(report, {200, 20}, {500, 60});
    EXPECT_EQ(judged.state, c.state) << c.name;
    for (const check::Finding& finding : judged.findings) {
      EXPECT_NE(finding.id, "probes-lost") << c.name << ": " << finding.text;
    }
  }
}

// The probes all lost while another part heard from the server: reachable,
// and the loss a warning, not the CRITICAL of a silent server.
TEST(CheckFindings, AnyAnswerFromTheServerMakesItReachable) {
  Report lostOne = reportOf({lost()});
  EXPECT_EQ(check::verdictOf(lostOne), Verdict::kSilent);
  EXPECT_EQ(check::judge(lostOne, {200, 20}, {500, 60}).state, State::kCritical);
  lostOne.bindingLifetimeRun = true;
  lostOne.bindingLifetime = check::BindingLifetime{30, 31};
  EXPECT_EQ(check::verdictOf(lostOne), Verdict::kAnswered);
  EXPECT_EQ(check::judge(lostOne, {200, 20}, {500, 60}).state, State::kWarning);
  EXPECT_TRUE(has(idsOf(lostOne), "probes-lost"));
  // A refusal is no answer.
  Report refused = reportOf({lost(Outcome::kRefused)});
  refused.alg.upstream = check::AlgState::kNoAnswer;
  EXPECT_EQ(check::verdictOf(refused), Verdict::kRefused);
}

// The SIP-helper test and the lifetime search that learned nothing are
// WARNING; the notes about a SIP helper's ways warn of nothing.
TEST(CheckFindings, TestsThatLearnedNothingAndTheSipHelpersWays) {
  const check::Thresholds warning{200, 20};
  const check::Thresholds critical{500, 60};
  Report algSilent = reportOf({answered(1)});
  algSilent.alg.upstream = check::AlgState::kNoAnswer;
  algSilent.alg.downstream = check::AlgState::kNoAnswer;
  EXPECT_EQ(idsOf(algSilent), std::vector<std::string>{"alg-no-answer"});
  EXPECT_EQ(check::judge(algSilent, warning, critical).state, State::kWarning);

  Report unknownLifetime = reportOf({answered(1)});
  unknownLifetime.bindingLifetimeRun = true;
  EXPECT_EQ(idsOf(unknownLifetime), std::vector<std::string>{"binding-lifetime-unknown"});
  EXPECT_EQ(check::judge(unknownLifetime, warning, critical).state, State::kWarning);
  // Told nothing dropped, the path stays suspect; told the delay table or a
  // bucket dropped them, the responder's limit is no warning of the path.
  unknownLifetime.responderLimits = check::ResponderLimits{{0, 0, 0, 3, 3}};
  EXPECT_EQ(check::judge(unknownLifetime, warning, critical).state, State::kWarning);
  for (const probe::LimitDrops& dropped :
       {probe::LimitDrops{0, 0, 4, 0, 0}, probe::LimitDrops{2}, probe::LimitDrops{0, 1}}) {
    unknownLifetime.responderLimits = check::ResponderLimits{dropped};
    const check::Judged judged = check::judge(unknownLifetime, warning, critical);
    EXPECT_EQ(judged.state, State::kOk) << dropped.pending << dropped.perSource;
    const auto finding =
        std::find_if(judged.findings.begin(), judged.findings.end(),
                     [](const check::Finding& f) { return f.id == "binding-lifetime-unknown"; });
    ASSERT_NE(finding, judged.findings.end());
    EXPECT_EQ(finding->severity, check::Severity::kInfo);
    EXPECT_NE(finding->text.find("not the network"), std::string::npos) << finding->text;
  }

  Report unchanged = reportOf({answered(1)});
  unchanged.alg.upstream = check::AlgState::kUnchanged;
  unchanged.alg.downstream = check::AlgState::kUnchanged;
  EXPECT_EQ(idsOf(unchanged), std::vector<std::string>{});
  unchanged.fixedFromPort = true;
  EXPECT_EQ(idsOf(unchanged), std::vector<std::string>{"alg-unchanged-fixed-port"});
  EXPECT_EQ(check::judge(unchanged, warning, critical).state, State::kOk);

  struct Case {
    check::BindingLifetime lifetime;
    std::uint16_t port;
    bool helperNote;
  };
  const Case cases[] = {
      {{120, std::nullopt}, 5060, true},
      {{300, 301}, 5060, true},
      {{30, 31}, 5060, false},
      {{120, std::nullopt}, 5070, false},
  };
  for (const Case& c : cases) {
    Report report = reportOf({answered(1)});
    report.port = c.port;
    report.bindingLifetimeRun = true;
    report.bindingLifetime = c.lifetime;
    const std::vector<std::string> ids = idsOf(report);
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "sip-helper-lifetime") != ids.end(), c.helperNote)
        << c.port << " " << c.lifetime.atLeastS;
    EXPECT_EQ(check::judge(report, warning, critical).state, State::kOk);
  }
  // No helper in sight: the SIP-helper test saw nothing rewritten, or --nat
  // saw no NAT.
  Report unrewritten = reportOf({answered(1)});
  unrewritten.port = 5060;
  unrewritten.bindingLifetime = check::BindingLifetime{300, std::nullopt};
  unrewritten.alg.upstream = unrewritten.alg.downstream = check::AlgState::kUnchanged;
  EXPECT_FALSE(has(idsOf(unrewritten), "sip-helper-lifetime"));
  Report noNat = reportOf({answered(1)});
  noNat.port = 5060;
  noNat.bindingLifetime = check::BindingLifetime{300, std::nullopt};
  noNat.nat = check::NatResult{};
  noNat.nat->present = false;
  EXPECT_FALSE(has(idsOf(noNat), "sip-helper-lifetime"));
}

// The lifetime's advice: keep-alives at most every half of the least the
// lifetime can be, and what an uncertain or sub-second lifetime means.
TEST(CheckFindings, KeepAlivesAtHalfTheLifetime) {
  struct Case {
    check::BindingLifetime lifetime;
    const char* text;
    const char* advice;  // a part of it
  };
  const Case cases[] = {
      {{7, 8}, "keeps an idle UDP mapping between 7 and 8 s", "at most every 3.5 s"},
      {{120, std::nullopt}, "keeps an idle UDP mapping longer than 120 s", "at most every 60 s"},
      {{5, 30, true}, "between 5 and 30 s, uncertain", "at most every 2.5 s"},
      {{0, 1}, "between 0 and 1 s", "gone within 1 s idle: no keep-alive holds it"},
  };
  for (const Case& c : cases) {
    Report report = reportOf({answered(1)});
    report.port = 5070;
    report.bindingLifetimeRun = true;
    report.bindingLifetime = c.lifetime;
    const std::vector<check::Finding> findings = check::findingsOf(report);
    ASSERT_EQ(findings.size(), 1u) << c.text;
    EXPECT_EQ(findings[0].id, "keep-alive-interval");
    EXPECT_EQ(findings[0].severity, check::Severity::kInfo);
    EXPECT_NE(findings[0].text.find(c.text), std::string::npos) << findings[0].text;
    EXPECT_NE(findings[0].advice.find(c.advice), std::string::npos) << findings[0].advice;
    EXPECT_EQ(findings[0].advice.find("search again") != std::string::npos, c.lifetime.uncertain)
        << findings[0].advice;
  }
  // Nothing answered, nothing bounded: nothing to advise.
  Report unbounded = reportOf({answered(1)});
  unbounded.port = 5070;
  unbounded.bindingLifetimeRun = true;
  unbounded.bindingLifetime = check::BindingLifetime{0, std::nullopt};
  EXPECT_EQ(idsOf(unbounded), std::vector<std::string>{});
}

// Whose state keeps the flow follows what --nat saw: with no NAT it is a
// firewall's or the path's, never "the NAT".
TEST(CheckFindings, TheLifetimeIsTheNatsOnlyWhereANatWasSeen) {
  const std::pair<std::optional<bool>, const char*> cases[] = {
      {true, "the NAT keeps an idle UDP mapping"},
      {false, "with no NAT on the way, a firewall's state (or the path's) keeps an idle UDP flow"},
      {std::nullopt, "the NAT or firewall on the way keeps"},
  };
  for (const auto& [present, text] : cases) {
    Report report = reportOf({answered(1)});
    report.port = 5070;
    report.bindingLifetime = check::BindingLifetime{130, std::nullopt};
    if (present) {
      report.nat = check::NatResult{};
      report.nat->present = present;
    }
    const std::vector<check::Finding> findings = check::findingsOf(report);
    const auto keepAlive = std::find_if(findings.begin(), findings.end(), [](const auto& f) {
      return f.id == "keep-alive-interval";
    });
    ASSERT_NE(keepAlive, findings.end()) << text;
    EXPECT_EQ(keepAlive->text.rfind(text, 0), 0u) << keepAlive->text;
  }
}

}  // namespace

namespace {

// A NAT seen from the home router's network, mapped to a public address: by
// itself no hint of a carrier's NAT.
check::NatObservations behindOneNat() {
  check::NatObservations seen;
  seen.local = {probe::IpAddress::fromIpv4(0x0A000002), 40000};  // 10.0.0.2
  seen.primary = check::Sighting{{probe::IpAddress::fromIpv4(0xC6336402), 5060},
                                 probe::Endpoint{probe::IpAddress::fromIpv4(0xC0000201), 40000}};
  return seen;
}

// The parts each store what they found; what one makes of another is
// judged once over the finished report, whichever part ended last.
TEST(CheckJoins, TheTracesHopsJoinTheNatAndTheProbesTellBlockedMediaFromSilence) {
  const probe::Endpoint server{probe::IpAddress::fromIpv4(0xC6336402), 5060};  // 198.51.100.2
  Report report = reportOf({answered(10)});
  report.server = server;
  report.nat = check::judgeNat(behindOneNat(), server.address);
  // Without the hops a NAT with no hint leaves the carrier's NAT open.
  ASSERT_EQ(report.nat->cgnat, std::nullopt);
  check::Trace trace;
  trace.hops.push_back(
      {1, probe::IpAddress::fromIpv4(0x0A000001), 1, check::HopOutcome::kTimeExceeded});
  trace.hops.push_back(
      {2, probe::IpAddress::fromIpv4(0x64400001), 2, check::HopOutcome::kTimeExceeded});
  report.trace = trace;
  report.mediaRun = check::MediaRun{{}, 5004, 3.6, 3.1};

  const check::Judged joined = check::judge(report, {200, 20}, {500, 60});
  EXPECT_EQ(joined.report.nat->cgnat, true);
  ASSERT_EQ(joined.report.nat->cgnatHints.size(), 1U);
  EXPECT_EQ(joined.report.nat->cgnatHints[0].kind, check::CgnatHint::Kind::kHopShared);
  ASSERT_TRUE(joined.report.media);
  EXPECT_EQ(joined.report.media->verdict, check::MediaVerdict::kBlocked);
  EXPECT_EQ(joined.report.media->serverPort, 5004);
  EXPECT_EQ(joined.state, State::kCritical);  // blocked media fails the call

  // The probes lost while the NAT tests were answered: the server is
  // reachable, so the media is blocked, not silent.
  report.probes = {lost()};
  EXPECT_EQ(check::judge(report, {200, 20}, {500, 60}).report.media->verdict,
            check::MediaVerdict::kBlocked);
  // Without the trace nothing rules the carrier's NAT out.
  report.trace.reset();
  EXPECT_EQ(check::judge(report, {200, 20}, {500, 60}).report.nat->cgnat, std::nullopt);
}

}  // namespace
