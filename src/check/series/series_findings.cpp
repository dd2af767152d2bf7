#include "check/series/series_findings.h"

#include <algorithm>

#include "check/report/verdict.h"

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
  const Statistics probes = judgeSeries(report.probes);
  if (probes.sent > 0 && probes.received == 0 && serverAnsweredElsewhere(report)) {
    findings.push_back({"probes-lost", Severity::kWarning,
                        "none of the " + std::to_string(probes.sent) +
                            " probes came back, though the server answered the other tests: it "
                            "is reachable, and the probes were lost on the way",
                        "run the check again with more probes (-c) to measure the loss"});
  }
}

}  // namespace check
