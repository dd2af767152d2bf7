/*
 * Judges a finished run. It decides the verdict from the probes' outcomes, computes the statistics
 * and distinct mapped addresses, derives the findings, and takes the exit state from the verdict,
 * the warning and critical limits and the findings' severities. stateOf depends on verdictOf,
 * statisticsOf and findingsOf, and findingsOf itself calls verdictOf and statisticsOf again, so
 * the judgement is recomputed on each call rather than cached. The name functions at the end turn
 * each enum into the lowercase or uppercase words that the renderings print.
 */
#include "check/report.h"

#include <algorithm>
#include <utility>

#include "check/lifetime_search.h"
#include "check/media_findings.h"
#include "check/path_findings.h"
#include "check/trace_run.h"

namespace check {

namespace {

bool any(const Report& report, Outcome outcome) {
  return std::any_of(report.probes.begin(), report.probes.end(),
                     [outcome](const ProbeResult& probe) { return probe.outcome == outcome; });
}

// Relies on State's numeric order OK < WARNING < CRITICAL < UNKNOWN, so the higher value is the
// worse one.
State worse(State a, State b) { return static_cast<int>(a) > static_cast<int>(b) ? a : b; }

// A run reaches a limit on either loss or average RTT. With no answers rttMs is empty, so only the
// loss can reach it.
bool reaches(const Statistics& statistics, const Thresholds& limit) {
  return statistics.lossPercent >= limit.lossPercent ||
         (statistics.rttMs && statistics.rttMs->avg >= limit.rttMs);
}

}  // namespace

bool serverAnsweredElsewhere(const Report& report) {
  // NAT only counts when the primary request came back with a mapped address, not merely because
  // --nat ran.
  const bool nat = report.nat && report.nat->seen.primary && report.nat->seen.primary->mapped;
  const bool sizes = report.sizes && report.sizes->upstreamMax;
  // Any SIP result other than not-tested or no-answer means something answered, including a
  // dropped or corrupted rewrite.
  const bool alg =
      report.alg.upstream != AlgState::kNotTested && report.alg.upstream != AlgState::kNoAnswer;
  const bool trace = report.trace && reachedServer(*report.trace);
  return nat || sizes || alg || trace || report.bindingLifetime.has_value();
}

bool isForeign(const ProbeResult& probe) {
  // A reply that answered but yielded no mapped address did not come in a probe responder's
  // format.
  return probe.outcome == Outcome::kAnswered && probe.mapped.empty();
}

Verdict verdictOf(const Report& report) {
  // Checks run in order of priority, so a DNS failure wins even over probes that were recorded.
  if (report.dnsFailure) return Verdict::kDnsFailure;
  // Not probed needs both a failure or timeout and an empty probe list; an error after some probes
  // still judges those probes.
  if ((!report.error.empty() || report.timedOutAfterS) && report.probes.empty()) {
    return Verdict::kNotProbed;
  }
  // One genuine responder reply is enough: 1 answered and 9 silent still gives answered.
  if (std::any_of(report.probes.begin(), report.probes.end(), [](const ProbeResult& probe) {
        return probe.outcome == Outcome::kAnswered && !isForeign(probe);
      })) {
    return Verdict::kAnswered;
  }
  // The probes lost, the server answered another part: it is reachable.
  if (serverAnsweredElsewhere(report)) return Verdict::kAnswered;
  // This is reached only when every answer was foreign and nothing else answered. The checks that
  // follow rank the failure signs: refused, then rejected, prohibited, unreachable, and last
  // silence.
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
  // Every probe counts as sent, including refused or unreachable ones; only answered RTTs enter
  // the figures, foreign answers among them.
  return summarize(static_cast<int>(report.probes.size()), rtts);
}

std::vector<std::string> mappedOf(const Report& report) {
  std::vector<std::string> mapped;
  for (const ProbeResult& probe : report.probes) {
    // A linear search keeps the first-seen order; duplicates are skipped, and so are probes whose
    // mapped address is empty.
    if (!probe.mapped.empty() &&
        std::find(mapped.begin(), mapped.end(), probe.mapped) == mapped.end()) {
      mapped.push_back(probe.mapped);
    }
  }
  return mapped;
}

State stateOf(const Report& report, const Thresholds& warning, const Thresholds& critical) {
  // A name that does not resolve, or nothing coming back, means the service
  // is not reachable, whatever the limits say; a local failure judges nothing.
  if (report.dnsFailure) return State::kCritical;
  // Cut short, a run has judged nothing whole: what it measured is shown,
  // its state is UNKNOWN, as a monitoring plugin's that timed out.
  if (!report.error.empty() || report.timedOutAfterS) return State::kUnknown;
  // Past this point the run was neither a DNS failure nor cut short.
  const Verdict verdict = verdictOf(report);
  if (verdict == Verdict::kForeignReply) return State::kWarning;
  // Silent, refused, rejected, prohibited and unreachable all map to CRITICAL.
  if (verdict != Verdict::kAnswered) return State::kCritical;
  const Statistics statistics = statisticsOf(report);
  State state = State::kOk;
  // The critical check runs second, so it overrides warning: with a 20 % warning limit and a 50 %
  // critical limit, 60 % loss gives CRITICAL.
  if (reaches(statistics, warning)) state = State::kWarning;
  if (reaches(statistics, critical)) state = State::kCritical;
  // Every probe lost while the server answered elsewhere: loss, not an
  // unreachable service.
  if (statistics.received == 0 && state == State::kCritical) state = State::kWarning;
  // A rewrite, however an older responder shows it, is a SIP helper at work.
  const auto altered = [](AlgState s) {
    // Dropped and no-answer are not counted here; only an actual change to the request's bytes
    // forces a warning.
    return s == AlgState::kRewritten || s == AlgState::kCorrupted;
  };
  if (altered(report.alg.upstream) || altered(report.alg.downstream)) {
    state = worse(state, State::kWarning);
  }
  // Findings can only raise the state, never lower it; info findings leave it unchanged.
  for (const Finding& finding : findingsOf(report)) {
    if (finding.severity == Severity::kWarning) state = worse(state, State::kWarning);
    if (finding.severity == Severity::kCritical) state = worse(state, State::kCritical);
  }
  return state;
}

std::vector<Finding> findingsOf(const Report& report) {
  std::vector<Finding> findings;
  // For example, 2 foreign replies out of 5 probes gives "2 of 5 replies", with the byte count
  // taken from the first foreign reply.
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
  // No pattern of answers tells the responder's per-source limit from loss:
  // other checks behind the same address share the limit unseen. Only the
  // responder's own count of what it dropped from this source says so.
  if (report.responderLimits && report.responderLimits->perSourceDropped > 0) {
    findings.push_back(
        {"per-source-limit", Severity::kInfo,
         "the responder says its per-source limit dropped " +
             std::to_string(report.responderLimits->perSourceDropped) +
             " requests from this address in the last minute: every check and window from this "
             "address or NAT shares the limit (10 replies a second, burst 20, by default), so "
             "lost probes may be the limit's, not the path's",
         "run fewer checks at once, or space them out"});
  }
  const Statistics probes = statisticsOf(report);
  // This needs at least one probe sent, none received and some other part answered, which is the
  // same case that was capped to WARNING above.
  if (probes.sent > 0 && probes.received == 0 && serverAnsweredElsewhere(report)) {
    findings.push_back({"probes-lost", Severity::kWarning,
                        "none of the " + std::to_string(probes.sent) +
                            " probes came back, though the server answered the other tests: it "
                            "is reachable, and the probes were lost on the way",
                        "run the check again with more probes (-c) to measure the loss"});
  }
  // This is true even when the SIP test was not run, so the finding below only fires when upstream
  // is explicitly no-answer.
  const bool algAnswered = report.alg.upstream != AlgState::kNoAnswer;
  // Unless the loss the other requests met explains its silence.
  const bool optionsLostByChance =
      report.algMethods &&
      std::find(report.algMethods->lostByChance.begin(), report.algMethods->lostByChance.end(),
                "OPTIONS") != report.algMethods->lostByChance.end();
  // It also requires the probes' verdict to be answered, so a SIP silence on an unreachable target
  // adds no finding of its own.
  if (!algAnswered && !optionsLostByChance && verdictOf(report) == Verdict::kAnswered) {
    findings.push_back({"alg-no-answer", Severity::kWarning,
                        "the SIP-shaped request got no answer though the probes did: something "
                        "on the way (a SIP helper, a firewall that filters SIP) may drop SIP "
                        "requests, or the server is no probe responder",
                        "turn the router's SIP ALG off; where it cannot be, use SIP over TCP or "
                        "another port"});
  }
  // Both directions must have been tested and seen unchanged; a not-tested direction does not
  // count.
  if (report.fixedFromPort && report.alg.upstream == AlgState::kUnchanged &&
      report.alg.downstream == AlgState::kUnchanged) {
    findings.push_back({"alg-unchanged-fixed-port", Severity::kInfo,
                        "nothing was rewritten; a router's SIP helper switched on moments ago "
                        "does not act on a flow it already tracks, so with a fixed --from-port "
                        "an old connection-tracking entry can hide it",
                        "wait for the entry to expire (or clear it) and run again, or use "
                        "another --from-port"});
  }
  // The search ran but returned no lifetime, as opposed to not running at all, which adds nothing.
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
  // Not where --nat saw no NAT, nor where the SIP-helper test ran and saw
  // nothing rewritten: then no helper is in sight.
  const bool noHelperSeen =
      report.alg.upstream == AlgState::kUnchanged && report.alg.downstream == AlgState::kUnchanged;
  const bool noNat = report.nat && report.nat->present == false;
  // For example, port 5060 with a lifetime of at least 150 s gives the note, unless both SIP
  // directions were unchanged or --nat saw no NAT.
  if (report.port == 5060 && report.bindingLifetime &&
      report.bindingLifetime->atLeastS >= kLongLifetimeS && !noHelperSeen && !noNat) {
    findings.push_back({"sip-helper-lifetime", Severity::kInfo,
                        "a mapping this long on port 5060 is likely a router's SIP helper "
                        "keeping it alive: it is keyed on the destination port 5060, so it "
                        "stretches the mapping of every source port",
                        "for the timeout that other UDP meets, search against a responder on "
                        "another port"});
  }
  // Trace, path, media and per-method SIP findings are appended in this order after the ones
  // above, and the renderers show them in this order.
  for (Finding& finding : traceFindings(report)) findings.push_back(std::move(finding));
  for (Finding& finding : pathFindings(report)) findings.push_back(std::move(finding));
  if (report.media) addMediaFindings(*report.media, findings);
  appendAlgMethodFindings(report, findings);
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
  // This is only reached for a value outside the enum, which gets an empty name; the three
  // functions below do the same.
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
