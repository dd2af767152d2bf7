/*
 * Classifies hop outcomes: which ones end a trace, whether the last hop is the server, and the
 * fixed name of each outcome that the JSON output's outcome field carries.
 */
#include "check/trace/trace_result.h"

namespace check {

bool endsTrace(HopOutcome outcome) {
  return outcome != HopOutcome::kTimeExceeded && outcome != HopOutcome::kSilent;
}

// An empty trace has not reached the server; otherwise only the last hop decides.
bool reachedServer(const Trace& trace) {
  return !trace.hops.empty() && (trace.hops.back().outcome == HopOutcome::kAnswered ||
                                 trace.hops.back().outcome == HopOutcome::kRefused);
}

std::string_view hopOutcomeName(HopOutcome outcome) {
  switch (outcome) {
    case HopOutcome::kTimeExceeded:
      return "time-exceeded";
    case HopOutcome::kAnswered:
      return "answered";
    case HopOutcome::kRefused:
      return "refused";
    case HopOutcome::kRejected:
      return "rejected";
    case HopOutcome::kProhibited:
      return "prohibited";
    case HopOutcome::kUnreachable:
      return "unreachable";
    case HopOutcome::kSilent:
      return "silent";
  }
  return "";
}

}  // namespace check
