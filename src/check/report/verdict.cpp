/*
 * Judges the run's verdict from the probes' outcomes, backed by the other parts' results, and
 * works out the share of the probe series the network carried. verdictOf checks its cases in a
 * fixed order: DNS failure, nothing probed, a responder's answer, then any answer to another part
 * through serverAnsweredElsewhere, then the failing outcomes from strongest to weakest, with
 * silence last. networkSeries takes the silent probes that probesLimited puts down to the
 * responder's own limits out of the series before it works out the loss.
 */
#include "check/report/verdict.h"

#include <algorithm>

namespace check {

namespace {

bool any(const Report& report, Outcome outcome) {
  return std::any_of(report.probes.begin(), report.probes.end(),
                     [outcome](const ProbeResult& probe) { return probe.outcome == outcome; });
}

}  // namespace

bool serverAnsweredElsewhere(const Report& report) {
  // The NAT test counts only when its primary request came back with a mapped address.
  const bool nat = report.nat && report.nat->seen.primary && report.nat->seen.primary->mapped;
  const bool sizes = report.sizes && report.sizes->upstreamMax;
  // The ALG test counts as an answer unless it was not tested or got no answer.
  const bool alg =
      report.alg.upstream != AlgState::kNotTested && report.alg.upstream != AlgState::kNoAnswer;
  const bool trace = report.trace && reachedServer(*report.trace);
  return nat || sizes || alg || trace || report.bindingLifetime.has_value() ||
         report.responderLimits.has_value();
}

std::optional<int> probesLimited(const Report& report) {
  if (!report.responderLimits) return std::nullopt;
  const probe::LimitDrops& dropped = report.responderLimits->dropped;
  const auto silent =
      std::count_if(report.probes.begin(), report.probes.end(),
                    [](const ProbeResult& p) { return p.outcome == Outcome::kSilent; });
  // Example: 6 silent probes, perSource 3, overall 1 gives min(6, 4) = 4. The sum is taken in 64
  // bits.
  return static_cast<int>(
      std::min<std::int64_t>(silent, std::int64_t{dropped.perSource} + dropped.overall));
}

Statistics networkSeries(const Report& report) {
  Statistics statistics = judgeSeries(report.probes);
  const int limited = probesLimited(report).value_or(0);
  const int carried = statistics.sent - limited;
  statistics.sent = carried;
  // Example: 10 sent, 3 limited, 5 received gives 7 carried and a loss of 100 * 2 / 7 ≈ 28.6%.
  // When every probe was limited, loss is 0, and stateOf reads sent == 0 as unmeasured.
  statistics.lossPercent = carried > 0 ? 100.0 * (carried - statistics.received) / carried : 0;
  return statistics;
}

std::string unansweredWhy(const Report& report) {
  if (verdictOf(report) == Verdict::kRefused) {
    return "the server itself refused the probes (ICMP port unreachable): no probe responder "
           "listens at " +
           report.address;
  }
  return "not a probe responder, an older one, or the requests are dropped on the way";
}

Verdict verdictOf(const Report& report) {
  if (report.dnsFailure) return Verdict::kDnsFailure;
  // A failure or cut yields kNotProbed only when no probe ended; otherwise the probes that did end
  // are judged.
  if ((!report.error.empty() || cutShort(report)) && report.probes.empty()) {
    return Verdict::kNotProbed;
  }
  if (std::any_of(report.probes.begin(), report.probes.end(), [](const ProbeResult& probe) {
        return probe.outcome == Outcome::kAnswered && !isForeign(probe);
      })) {
    return Verdict::kAnswered;
  }
  // The probes lost, the server answered another part: it is reachable.
  if (serverAnsweredElsewhere(report)) return Verdict::kAnswered;
  // Reached only when no responder and no other part answered, so any answered probe here is
  // foreign.
  if (any(report, Outcome::kAnswered)) return Verdict::kForeignReply;
  if (any(report, Outcome::kRefused)) return Verdict::kRefused;
  if (any(report, Outcome::kRejected)) return Verdict::kRejected;
  if (any(report, Outcome::kProhibited)) return Verdict::kProhibited;
  if (any(report, Outcome::kUnreachable)) return Verdict::kUnreachable;
  return Verdict::kSilent;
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

}  // namespace check
