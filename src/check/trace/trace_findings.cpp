/*
 * Turns a trace that fell short of the server into one finding for the report. It gives
 * trace-stopped when the last hop is a router that turned the probes back, and trace-not-reached,
 * naming the last hop that said anything, otherwise. The hop list ends at the first hop for which
 * endsTrace holds, so only the last hop can be a stop.
 */
#include "check/trace/trace_findings.h"

#include <algorithm>
#include <string>

#include "probe/endpoint_text.h"

namespace check {

void addTraceFindings(const Report& report, std::vector<Finding>& findings) {
  if (!report.trace || reachedServer(*report.trace)) return;
  const std::vector<Hop>& hops = report.trace->hops;
  // reachedServer has ruled out kAnswered and kRefused, so a last hop that ends the trace is
  // kRejected, kProhibited or kUnreachable, and the ternary's final branch means kUnreachable.
  if (!hops.empty() && endsTrace(hops.back().outcome)) {
    const Hop& stop = hops.back();
    findings.push_back(
        {"trace-stopped", Severity::kInfo,
         "the probes stop at hop " + std::to_string(stop.ttl) + ": " +
             (stop.address ? probe::toText(*stop.address) : std::string("a router")) +
             (stop.outcome == HopOutcome::kProhibited
                  ? " forbids them (ICMP administratively prohibited)"
              : stop.outcome == HopOutcome::kRejected
                  ? " rejects them (ICMP port unreachable)"
                  : " finds no way on (ICMP host or network unreachable)"),
         "the box at that hop, or the network behind it, is where to look: its firewall "
         "rules or its routes"});
    return;
  }
  // Searching from the end skips the silent tail, and a kTimeExceeded hop counts as an answer
  // here; with no hops, or all of them silent, this yields rend.
  const auto last = std::find_if(hops.rbegin(), hops.rend(),
                                 [](const Hop& hop) { return hop.outcome != HopOutcome::kSilent; });
  const std::string seen =
      last == hops.rend()
          ? std::string("no hop answered at all")
          : "the last to answer was hop " + std::to_string(last->ttl) +
                (last->address ? " (" + probe::toText(*last->address) + ")" : std::string());
  findings.push_back(
      {"trace-not-reached", Severity::kInfo,
       "no probe of up to " + std::to_string(kMaxHops) +
           " hops reached the server, nor was one turned back: " + seen +
           "; beyond it the probes vanish",
       "the silence starts after that hop: a firewall there or just beyond drops the probes "
       "(or routers that answer no traceroute)"});
}

}  // namespace check
