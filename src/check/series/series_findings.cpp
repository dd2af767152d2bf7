#include "check/series/series_findings.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "check/report/verdict.h"
#include "probe/endpoint_text.h"

namespace check {

namespace {

// Which part on another port than the probes' was answered, or "".
std::string answeredElsewhere(const Report& report) {
  if (report.media && report.media->serverPort != report.port &&
      report.media->downstream.received > 0) {
    return "the media stream on port " + std::to_string(report.media->serverPort);
  }
  if (report.nat && report.nat->seen.otherPort && report.nat->seen.otherPort->mapped) {
    return "the responder's alternate port " +
           std::to_string(report.nat->seen.otherPort->responder.port);
  }
  if (report.stun && report.stun->seen.primary.mapped &&
      report.stun->seen.server.port != report.port) {
    return "the STUN server on port " + std::to_string(report.stun->seen.server.port);
  }
  return {};
}

// Where the trace's silence begins, as " from hop N on (after ADDRESS)", or
// "" without a trace that went silent short of the server.
std::string silenceStart(const Report& report) {
  if (!report.trace || report.trace->hops.empty() || reachedServer(*report.trace)) return {};
  const std::vector<Hop>& hops = report.trace->hops;
  const auto lastHeard = std::find_if(hops.rbegin(), hops.rend(), [](const Hop& hop) {
    return hop.outcome != HopOutcome::kSilent;
  });
  if (lastHeard == hops.rbegin()) return {};  // the trace ended on an answer, not in silence
  const int from = lastHeard == hops.rend() ? 1 : lastHeard->ttl + 1;
  std::string text = ", silent from hop " + std::to_string(from) + " on";
  if (lastHeard != hops.rend() && lastHeard->address) {
    text += " (after " + probe::toText(*lastHeard->address) + ")";
  }
  return text;
}

}  // namespace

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
  // Silence on the SIP port, while the same host (or the STUN server)
  // answered on another: something on the way filters SIP's port, often a
  // router's or a provider's rule against SIP scans.
  const bool allSilent =
      !report.probes.empty() &&
      std::all_of(report.probes.begin(), report.probes.end(),
                  [](const ProbeResult& probe) { return probe.outcome == Outcome::kSilent; });
  if (report.port == kSipPort && allSilent && !serverAnsweredElsewhere(report)) {
    if (const std::string other = answeredElsewhere(report); !other.empty()) {
      findings.push_back({"sip-port-filtered", Severity::kWarning,
                          "the probes to port " + std::to_string(kSipPort) + " were silent" +
                              silenceStart(report) + ", while " + other +
                              " was answered: something on the way filters SIP's port, not all "
                              "UDP",
                          "let UDP to and from port 5060 through the firewall or router on the "
                          "way, or ask the provider for SIP on another port or over TCP or TLS"});
    }
  }
  if (probes.sent > 0 && probes.received == 0 && serverAnsweredElsewhere(report)) {
    findings.push_back({"probes-lost", Severity::kWarning,
                        "none of the " + std::to_string(probes.sent) +
                            " probes came back, though the server answered the other tests: it "
                            "is reachable, and the probes were lost on the way, or their socket's "
                            "mapping was a source port the responder ignores (it answers none "
                            "from a few ports)",
                        "run the check again with more probes (-c) to measure the loss"});
  }
}

}  // namespace check
