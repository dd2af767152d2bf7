#pragma once
// The run's verdict from the probes' outcomes.

#include <optional>
#include <string>
#include <string_view>

#include "check/report/report.h"

namespace check {

// kForeignReply: answers came, none of them a probe responder's. kNotProbed:
// nothing was sent or measured (a local failure, a target refused).
enum class Verdict {
  kAnswered,
  kSilent,
  kRefused,
  kUnreachable,
  kDnsFailure,
  kRejected,
  kProhibited,
  kForeignReply,
  kNotProbed
};

// Answered when a responder answered, foreign-reply when only something else
// did; otherwise the strongest sign of why not: the server's refusal, a
// router's reject, a firewall's prohibition, an unreachable report, then
// silence. Not probed when a failure, or the run's timeout, came before any
// probe.
Verdict verdictOf(const Report& report);

// Whether the server answered any part but the probes (the NAT, size, SIP
// and delay requests, or the trace reached it): proof that it is reachable.
bool serverAnsweredElsewhere(const Report& report);

// Why a part's requests to the server got no answer, for its note: the
// server's own refusal of the probes (nothing listens there), or what
// silence leaves open.
std::string unansweredWhy(const Report& report);

std::string_view verdictName(Verdict verdict);

// The silent probes the responder's own limits account for: as many as its
// per-source and overall buckets say they dropped from this source, at most
// all that went unanswered; nullopt when it was not asked or did not answer.
std::optional<int> probesLimited(const Report& report);
// The series as the network carried it: the probes the limits account for
// are taken out, neither sent nor lost.
Statistics networkSeries(const Report& report);

}  // namespace check
