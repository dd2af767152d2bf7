/*
 * Renders a report's trace three ways: as traceroute-style text, as the JSON array trace, and as a
 * short phrase for the status line. Each gives nothing when the report has no trace. The closing
 * text line is added under the same condition that yields the trace-not-reached finding.
 */
#include "check/trace/trace_render.h"

#include <algorithm>
#include <cstdio>

#include "check/render/format.h"
#include "probe/endpoint_text.h"

namespace check {

namespace {

// "hop 3 (10.0.1.1)", or "hop 3" for one that did not say who it is.
std::string hopText(const Hop& hop) {
  return "hop " + std::to_string(hop.ttl) +
         (hop.address ? " (" + probe::toText(*hop.address) + ")" : std::string());
}

}  // namespace

// Traceroute's lines, one a TTL, with what ended the trace on the last.
std::string traceText(const Report& report) {
  if (!report.trace) return "";
  const Trace& trace = *report.trace;
  std::string text = "trace to " + report.address + ":\n";
  for (auto at = trace.hops.begin(); at != trace.hops.end(); ++at) {
    const Hop& hop = *at;
    char ttl[8];
    // TTLs run only to kMaxHops, so right-aligning them in three columns keeps the TTL column
    // straight.
    std::snprintf(ttl, sizeof ttl, "%3d", hop.ttl);
    text += "  ";
    text += ttl;
    if (hop.outcome == HopOutcome::kSilent) {
      // A run of silent hops in one line: 28 lines of "*" hide where it began.
      const auto last =
          std::find_if(at, trace.hops.end(),
                       [](const Hop& each) { return each.outcome != HopOutcome::kSilent; }) -
          1;
      if (last != at) {
        // Piece by piece: "text" + std::string&& trips GCC 12's -Wrestrict.
        text += '-';
        text += std::to_string(last->ttl);
        text += "  *  (";
        text += std::to_string(last->ttl - hop.ttl + 1);
        text += " hops silent)";
        // The loop's ++at then resumes just after the run.
        at = last;
      } else {
        text += "  *";
      }
      text += "\n";
      continue;
    }
    text += "  " + (hop.address ? probe::toText(*hop.address) : std::string("?"));
    if (hop.rttMs) text += "  " + ms(*hop.rttMs) + " ms";
    switch (hop.outcome) {
      case HopOutcome::kAnswered:
        text += "  the server answered";
        break;
      case HopOutcome::kRefused:
        text += "  the server refused (ICMP port unreachable)";
        break;
      case HopOutcome::kRejected:
        text += "  rejects the probe (ICMP port unreachable)";
        break;
      case HopOutcome::kProhibited:
        text += "  prohibits the probe (ICMP administratively prohibited)";
        break;
      case HopOutcome::kUnreachable:
        text += "  no way on (ICMP host or network unreachable)";
        break;
      // A router passed on the way shows only its address and time; a silent hop never reaches
      // this switch, as it was handled above.
      case HopOutcome::kTimeExceeded:
      case HopOutcome::kSilent:
        break;
    }
    text += "\n";
  }
  if (!reachedServer(trace) && (trace.hops.empty() || !endsTrace(trace.hops.back().outcome))) {
    text += "  no answer from the server within " + std::to_string(kMaxHops) + " hops\n";
  }
  return text;
}

void addTraceJson(const Report& report, nlohmann::json& object) {
  using nlohmann::json;
  if (!report.trace) return;
  json hops = json::array();
  for (const Hop& hop : report.trace->hops) {
    hops.push_back({{"ttl", hop.ttl},
                    {"address", hop.address ? json(probe::toText(*hop.address)) : json(nullptr)},
                    {"rtt_ms", orNull(hop.rttMs, 3)},
                    {"outcome", hopOutcomeName(hop.outcome)}});
  }
  object["trace"] = hops;
}

std::string traceNagios(const Report& report) {
  if (!report.trace || report.trace->hops.empty()) return "";
  const std::size_t hops = report.trace->hops.size();
  return ", trace " + std::to_string(hops) + (hops == 1 ? " hop to " : " hops to ") +
         (reachedServer(*report.trace) ? std::string("the server")
                                       : hopText(report.trace->hops.back()));
}

}  // namespace check
