#include "check/series/series_findings.h"

#include <algorithm>

namespace check {

void addSeriesFindings(const Report& report, std::vector<Finding>& findings) {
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
}

}  // namespace check
