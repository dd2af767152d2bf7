#include "check/report/state.h"

#include <utility>

#include "check/report/findings.h"
#include "check/report/verdict.h"
#include "check/sip/sip_findings.h"

namespace check {

namespace {

State worse(State a, State b) { return static_cast<int>(a) > static_cast<int>(b) ? a : b; }

bool reaches(const Statistics& statistics, const Thresholds& limit) {
  return statistics.lossPercent >= limit.lossPercent ||
         (statistics.rttMs && statistics.rttMs->avg >= limit.rttMs);
}

}  // namespace

void joinParts(Report& report) {
  if (report.trace) {
    std::vector<std::optional<probe::IpAddress>> hops;
    hops.reserve(report.trace->hops.size());
    for (const Hop& hop : report.trace->hops) hops.push_back(hop.address);
    if (report.nat && report.server) {
      report.nat = judgeNat(report.nat->seen, report.server->address, hops);
    }
    if (report.stun) report.stun = judgeStun(report.stun->seen, hops);
  }
  if (report.mediaRun) {
    const MediaRun& run = *report.mediaRun;
    report.media = judgeMedia(run.trace, verdictOf(report) == Verdict::kAnswered);
    report.media->serverPort = run.serverPort;
    report.media->mosWarning = run.mosWarning;
    report.media->mosCritical = run.mosCritical;
  }
}

State stateOf(const Report& report, std::span<const Finding> findings, const Thresholds& warning,
              const Thresholds& critical) {
  // --sip alone: its servers and the findings decide.
  if (report.noResponder) {
    if (!report.error.empty() || report.timedOutAfterS || !report.sip) return State::kUnknown;
    State state = sipStateOf(*report.sip, warning, critical);
    for (const Finding& finding : findings) {
      if (finding.severity == Severity::kWarning) state = worse(state, State::kWarning);
      if (finding.severity == Severity::kCritical) state = worse(state, State::kCritical);
    }
    return state;
  }
  // A name that does not resolve, or nothing coming back, means the service
  // is not reachable, whatever the limits say; a local failure judges nothing.
  if (report.dnsFailure) return State::kCritical;
  // Cut short, a run is judged on what it measured: the parts not finished
  // drew no finding. Without one probe ended, the service's reachability,
  // which every state starts from, was not measured: UNKNOWN.
  if (!report.error.empty() || (cutShort(report) && report.probes.empty())) {
    return State::kUnknown;
  }
  const Verdict verdict = verdictOf(report);
  if (verdict == Verdict::kForeignReply) return State::kWarning;
  if (verdict != Verdict::kAnswered) return State::kCritical;
  // Judged on what the network lost: what the responder's limits dropped
  // is no fault of the path.
  const Statistics statistics = networkSeries(report);
  // Every probe the limit's: the path went unmeasured, neither good nor bad.
  if (statistics.sent == 0 && !report.probes.empty()) return State::kUnknown;
  State state = State::kOk;
  if (reaches(statistics, warning)) state = State::kWarning;
  if (reaches(statistics, critical)) state = State::kCritical;
  // Every probe lost while the server answered elsewhere: loss, not an
  // unreachable service.
  if (statistics.received == 0 && state == State::kCritical) state = State::kWarning;
  // A rewrite, however an older responder shows it, is a SIP helper at work.
  const auto altered = [](AlgState s) {
    return s == AlgState::kRewritten || s == AlgState::kCorrupted;
  };
  if (altered(report.alg.upstream) || altered(report.alg.downstream)) {
    state = worse(state, State::kWarning);
  }
  if (report.sip) state = worse(state, sipStateOf(*report.sip, warning, critical));
  bool unmeasured = false;
  for (const Finding& finding : findings) {
    if (finding.severity == Severity::kWarning) state = worse(state, State::kWarning);
    if (finding.severity == Severity::kCritical) state = worse(state, State::kCritical);
    unmeasured = unmeasured || finding.severity == Severity::kUnknown;
  }
  // A part that could not measure leaves what the others measured standing.
  if (unmeasured && state == State::kOk) state = State::kUnknown;
  return state;
}

Judged judge(Report report, const Thresholds& warning, const Thresholds& critical) {
  joinParts(report);
  Judged judged{std::move(report), {}, State::kUnknown, {}};
  judged.findings = findingsOf(judged.report);
  judged.state = stateOf(judged.report, judged.findings, warning, critical);
  judged.summary = summaryOf(judged.report, judged.findings, judged.state);
  return judged;
}

}  // namespace check
