#include "check/report.h"

#include <algorithm>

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

Verdict verdictOf(const Report& report) {
  if (report.dnsFailure) return Verdict::kDnsFailure;
  if (any(report, Outcome::kAnswered)) return Verdict::kAnswered;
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
  // A name that does not resolve, or nothing coming back, means the service
  // is not reachable, whatever the limits say; a local failure judges nothing.
  if (report.dnsFailure) return State::kCritical;
  if (!report.error.empty()) return State::kUnknown;
  if (verdictOf(report) != Verdict::kAnswered) return State::kCritical;
  const Statistics statistics = statisticsOf(report);
  State state = State::kOk;
  if (reaches(statistics, warning)) state = State::kWarning;
  if (reaches(statistics, critical)) state = State::kCritical;
  if (report.alg.upstream == AlgState::kRewritten ||
      report.alg.downstream == AlgState::kRewritten) {
    state = worse(state, State::kWarning);
  }
  return state;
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
