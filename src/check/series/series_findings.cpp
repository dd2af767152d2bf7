#include "check/series/series_findings.h"

#include <algorithm>
#include <cstdint>
#include <string>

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
  // No pattern of answers tells the responder's limits from loss: other
  // checks behind the same address share them unseen. Only the responder's
  // own count of what they dropped from this source says so, and that many
  // missing probes are the limit's: an info finding, the network not blamed.
  if (report.responderLimits) {
    const probe::LimitDrops& dropped = report.responderLimits->dropped;
    const std::uint64_t all = std::uint64_t{dropped.perSource} + dropped.overall + dropped.pending +
                              dropped.cookies + dropped.media;
    if (all > 0) {
      const int limited = probesLimited(report).value_or(0);
      const Statistics network = networkSeries(report);
      findings.push_back({"responder-limited", Severity::kInfo,
                          "the responder says its limits dropped " + std::to_string(all) +
                              " requests from this address in the last minute (per source " +
                              std::to_string(dropped.perSource) + ", overall " +
                              std::to_string(dropped.overall) + ", delayed answers " +
                              std::to_string(dropped.pending) + ", cookies " +
                              std::to_string(dropped.cookies) + ", media " +
                              std::to_string(dropped.media) + "): " + std::to_string(limited) +
                              " of the missing probes are its limit's, not the "
                              "network's, which lost " +
                              std::to_string(network.sent - network.received) + " of " +
                              std::to_string(network.sent) +
                              "; every check and window from this address or NAT shares the limits",
                          "run fewer checks at once, or space them out"});
    }
  }
  const Statistics probes = networkSeries(report);
  if (probes.sent > 0 && probes.received == 0 && serverAnsweredElsewhere(report)) {
    findings.push_back({"probes-lost", Severity::kWarning,
                        "none of the " + std::to_string(probes.sent) +
                            " probes came back, though the server answered the other tests: it "
                            "is reachable, and the probes were lost on the way",
                        "run the check again with more probes (-c) to measure the loss"});
  }
}

}  // namespace check
