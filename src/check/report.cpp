#include "check/report.h"

#include <algorithm>
#include <utility>

#include "check/lifetime_search.h"
#include "check/media_findings.h"
#include "check/path_findings.h"
#include "check/sip/sip_findings.h"
#include "check/trace_run.h"

namespace check {

namespace {

bool any(const Report& report, Outcome outcome) {
  return std::any_of(report.probes.begin(), report.probes.end(),
                     [outcome](const ProbeResult& probe) { return probe.outcome == outcome; });
}

State worse(State a, State b) { return static_cast<int>(a) > static_cast<int>(b) ? a : b; }

bool reaches(const Statistics& statistics, const Thresholds& limit) {
  return statistics.lossPercent >= limit.lossPercent ||
         (statistics.rttMs && statistics.rttMs->avg >= limit.rttMs);
}

}  // namespace

bool isForeign(const ProbeResult& probe) {
  return probe.outcome == Outcome::kAnswered && probe.mapped.empty();
}

Verdict verdictOf(const Report& report) {
  if (report.dnsFailure) return Verdict::kDnsFailure;
  if ((!report.error.empty() || report.timedOutAfterS) && report.probes.empty()) {
    return Verdict::kNotProbed;
  }
  if (std::any_of(report.probes.begin(), report.probes.end(), [](const ProbeResult& probe) {
        return probe.outcome == Outcome::kAnswered && !isForeign(probe);
      })) {
    return Verdict::kAnswered;
  }
  if (any(report, Outcome::kAnswered)) return Verdict::kForeignReply;
  if (any(report, Outcome::kRefused)) return Verdict::kRefused;
  if (any(report, Outcome::kRejected)) return Verdict::kRejected;
  if (any(report, Outcome::kProhibited)) return Verdict::kProhibited;
  if (any(report, Outcome::kUnreachable)) return Verdict::kUnreachable;
  return Verdict::kSilent;
}

Statistics statisticsOf(const Report& report) {
  std::vector<double> rtts;
  for (const ProbeResult& probe : report.probes) {
    if (probe.outcome == Outcome::kAnswered) rtts.push_back(probe.rttMs);
  }
  return summarize(static_cast<int>(report.probes.size()), rtts);
}

std::vector<std::string> mappedOf(const Report& report) {
  std::vector<std::string> mapped;
  for (const ProbeResult& probe : report.probes) {
    if (!probe.mapped.empty() &&
        std::find(mapped.begin(), mapped.end(), probe.mapped) == mapped.end()) {
      mapped.push_back(probe.mapped);
    }
  }
  return mapped;
}

State stateOf(const Report& report, const Thresholds& warning, const Thresholds& critical) {
  // --sip alone: its servers and the findings decide.
  if (report.noResponder) {
    if (!report.error.empty() || report.timedOutAfterS || !report.sip) return State::kUnknown;
    State state = sipStateOf(*report.sip, warning, critical);
    for (const Finding& finding : findingsOf(report)) {
      if (finding.severity == Severity::kWarning) state = worse(state, State::kWarning);
      if (finding.severity == Severity::kCritical) state = worse(state, State::kCritical);
    }
    return state;
  }
  // A name that does not resolve, or nothing coming back, means the service
  // is not reachable, whatever the limits say; a local failure judges nothing.
  if (report.dnsFailure) return State::kCritical;
  // Cut short, a run has judged nothing whole: what it measured is shown,
  // its state is UNKNOWN, as a monitoring plugin's that timed out.
  if (!report.error.empty() || report.timedOutAfterS) return State::kUnknown;
  const Verdict verdict = verdictOf(report);
  if (verdict == Verdict::kForeignReply) return State::kWarning;
  if (verdict != Verdict::kAnswered) return State::kCritical;
  const Statistics statistics = statisticsOf(report);
  State state = State::kOk;
  if (reaches(statistics, warning)) state = State::kWarning;
  if (reaches(statistics, critical)) state = State::kCritical;
  // A rewrite, however an older responder shows it, is a SIP helper at work.
  const auto altered = [](AlgState s) {
    return s == AlgState::kRewritten || s == AlgState::kCorrupted;
  };
  if (altered(report.alg.upstream) || altered(report.alg.downstream)) {
    state = worse(state, State::kWarning);
  }
  if (report.sip) state = worse(state, sipStateOf(*report.sip, warning, critical));
  for (const Finding& finding : findingsOf(report)) {
    if (finding.severity == Severity::kWarning) state = worse(state, State::kWarning);
    if (finding.severity == Severity::kCritical) state = worse(state, State::kCritical);
  }
  return state;
}

std::vector<Finding> findingsOf(const Report& report) {
  std::vector<Finding> findings;
  const auto foreign = std::count_if(report.probes.begin(), report.probes.end(), isForeign);
  if (foreign > 0) {
    const auto first = std::find_if(report.probes.begin(), report.probes.end(), isForeign);
    findings.push_back({"foreign-reply", Severity::kWarning,
                        std::to_string(foreign) + " of " + std::to_string(report.probes.size()) +
                            " replies were not a probe responder's (the first " +
                            std::to_string(first->reply.size()) +
                            " bytes): something else answers on this port, such as a SIP server",
                        "point the check at a probe responder, or run one on another port"});
  }
  // The responder's per-source limit answers the first probes of a burst and
  // drops the later ones, silently; a loss at random has no such order.
  const auto firstLost =
      std::find_if(report.probes.begin(), report.probes.end(),
                   [](const ProbeResult& probe) { return probe.outcome != Outcome::kAnswered; });
  const bool onlySilence = std::all_of(firstLost, report.probes.end(), [](const ProbeResult& p) {
    return p.outcome == Outcome::kAnswered || p.outcome == Outcome::kSilent;
  });
  if (firstLost != report.probes.end() && firstLost - report.probes.begin() >= 2 && onlySilence) {
    findings.push_back(
        {"per-source-limit", Severity::kInfo,
         "the first " + std::to_string(firstLost - report.probes.begin()) +
             " probes were answered and later ones not: the pattern of the responder's "
             "per-source limit (10 replies a second, burst 20, by default), which every check "
             "and window from this address or NAT shares",
         "run fewer checks at once, or space them out, before reading it as loss"});
  }
  const bool algAnswered = report.alg.upstream != AlgState::kNoAnswer;
  if (!algAnswered && verdictOf(report) == Verdict::kAnswered) {
    findings.push_back({"alg-no-answer", Severity::kWarning,
                        "the SIP-shaped request got no answer though the probes did: something "
                        "on the way (a SIP helper, a firewall that filters SIP) may drop SIP "
                        "requests, or the server is no probe responder",
                        "turn the router's SIP ALG off; where it cannot be, use SIP over TCP or "
                        "another port"});
  }
  if (report.fixedFromPort && report.alg.upstream == AlgState::kUnchanged &&
      report.alg.downstream == AlgState::kUnchanged) {
    findings.push_back({"alg-unchanged-fixed-port", Severity::kInfo,
                        "nothing was rewritten; a router's SIP helper switched on moments ago "
                        "does not act on a flow it already tracks, so with a fixed --from-port "
                        "an old connection-tracking entry can hide it",
                        "wait for the entry to expire (or clear it) and run again, or use "
                        "another --from-port"});
  }
  if (report.bindingLifetimeRun && !report.bindingLifetime) {
    findings.push_back({"binding-lifetime-unknown", Severity::kWarning,
                        "no delay request was acknowledged: the server answers none (not a "
                        "probe responder, or an older one) or they are dropped on the way; the "
                        "binding lifetime is unknown",
                        ""});
  }
  if (auto keepAlive = keepAliveFinding(report)) findings.push_back(std::move(*keepAlive));
  // Usual UDP timeouts are 30 s to 2 minutes; a router's SIP helper keeps
  // flows to 5060 far longer, whatever their source port.
  constexpr double kLongLifetimeS = 120;
  if (report.port == 5060 && report.bindingLifetime &&
      report.bindingLifetime->atLeastS >= kLongLifetimeS) {
    findings.push_back({"sip-helper-lifetime", Severity::kInfo,
                        "a mapping this long on port 5060 is likely a router's SIP helper "
                        "keeping it alive: it is keyed on the destination port 5060, so it "
                        "stretches the mapping of every source port",
                        "for the timeout that other UDP meets, search against a responder on "
                        "another port"});
  }
  for (Finding& finding : traceFindings(report)) findings.push_back(std::move(finding));
  for (Finding& finding : pathFindings(report)) findings.push_back(std::move(finding));
  if (report.media) addMediaFindings(*report.media, findings);
  appendAlgMethodFindings(report, findings);
  addSipFindings(report, findings);
  if (!report.notRun.empty()) {
    std::string parts;
    for (const std::string& part : report.notRun) parts += (parts.empty() ? "" : ", ") + part;
    findings.push_back({"not-run", Severity::kInfo,
                        "without a responder these parts could not run: " + parts,
                        "give a responder's HOST[:PORT] as well to run them"});
  }
  return findings;
}

std::string_view verdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kAnswered:
      return "answered";
    case Verdict::kSilent:
      return "silent";
    case Verdict::kRefused:
      return "refused";
    case Verdict::kUnreachable:
      return "unreachable";
    case Verdict::kDnsFailure:
      return "dns-failure";
    case Verdict::kRejected:
      return "rejected";
    case Verdict::kProhibited:
      return "prohibited";
    case Verdict::kForeignReply:
      return "foreign-reply";
    case Verdict::kNotProbed:
      return "not-probed";
  }
  return "";
}

std::string_view algStateName(AlgState state) {
  switch (state) {
    case AlgState::kNotTested:
      return "not-tested";
    case AlgState::kUnchanged:
      return "unchanged";
    case AlgState::kRewritten:
      return "rewritten";
    case AlgState::kNoAnswer:
      return "no-answer";
    case AlgState::kDropped:
      return "dropped";
    case AlgState::kCorrupted:
      return "corrupted";
  }
  return "";
}

std::string_view severityName(Severity severity) {
  switch (severity) {
    case Severity::kInfo:
      return "info";
    case Severity::kWarning:
      return "warning";
    case Severity::kCritical:
      return "critical";
  }
  return "";
}

std::string_view stateName(State state) {
  switch (state) {
    case State::kOk:
      return "OK";
    case State::kWarning:
      return "WARNING";
    case State::kCritical:
      return "CRITICAL";
    case State::kUnknown:
      return "UNKNOWN";
  }
  return "";
}

}  // namespace check
