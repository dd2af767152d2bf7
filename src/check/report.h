#pragma once
// What one run found, and the rules that judge it: the verdict from the
// probes' outcomes, the mapped addresses, and the exit state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/alg_report.h"
#include "check/media_result.h"
#include "check/nat_result.h"
#include "check/options.h"
#include "check/size_result.h"
#include "check/statistics.h"
#include "check/trace.h"

namespace check {

// kRejected: ICMP port unreachable from a router on the way, not the server.
// kProhibited: ICMP administratively prohibited, from anyone.
enum class Outcome { kAnswered, kSilent, kRefused, kUnreachable, kRejected, kProhibited };

struct ProbeResult {
  Outcome outcome = Outcome::kSilent;
  double rttMs = 0;    // kAnswered
  std::string reply;   // kAnswered: the bytes as they came
  std::string mapped;  // kAnswered: "a.b.c.d:port" or "[v6]:port" from a well-formed reply, else ""
  std::string offender;  // an ICMP report's outcome: who sent the report, when known
};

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

struct BindingLifetime {
  double atLeastS = 0;
  std::optional<double> atMostS;  // empty: the mapping outlived the longest delay tried
  // Answers contradicted each other after they were asked again (a delay
  // lost every time below one answered): the range spans the contradiction.
  bool uncertain = false;
};

enum class State { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

// The responder's own word on its limits, from its limits request: what
// they dropped from this source in the last minute.
struct ResponderLimits {
  unsigned perSourceDropped = 0;
};

struct Report {
  std::string target;      // as given, "host:port"
  std::uint16_t port = 0;  // the target's
  std::string address;     // the resolved "a.b.c.d:port" or "[v6]:port"; "" on a DNS failure
  std::string error;       // why the run could not probe, e.g. the resolver's message
  bool dnsFailure = false;
  std::vector<ProbeResult> probes;
  AlgResult alg;
  bool fixedFromPort = false;       // --from-port was given
  bool bindingLifetimeRun = false;  // the search ran; bindingLifetime empty: nothing learned
  std::optional<BindingLifetime> bindingLifetime;
  // -t/--timeout ran out after this many seconds: what is here is what was
  // measured until then, and the state is UNKNOWN.
  std::optional<double> timedOutAfterS;
  std::optional<Trace> trace;            // --trace ran to its end
  std::optional<NatResult> nat;          // --nat ran
  std::optional<SizeResult> sizes;       // --sizes ran
  std::optional<MediaResult> media;      // --media ran
  std::optional<AlgMethods> algMethods;  // --alg ran: every method's finding
  // Empty until the responder has been asked (its limits request).
  std::optional<ResponderLimits> responderLimits;
};

// How much a finding weighs: an info finding explains, a warning or a
// critical one makes the run's state at least that.
enum class Severity { kInfo, kWarning, kCritical };

// What the run noticed beyond the figures: a stable id, what was seen, in a
// sentence for the admin, and what to do about it ("" when nothing is to do).
struct Finding {
  std::string id;
  Severity severity = Severity::kInfo;
  std::string text;
  std::string advice;
};

// A reply that is not of the shape a probe responder writes.
bool isForeign(const ProbeResult& probe);

// Whether the server answered any part but the probes (the NAT, size, SIP
// and delay requests, or the trace reached it): proof that it is reachable.
bool serverAnsweredElsewhere(const Report& report);

std::vector<Finding> findingsOf(const Report& report);

// Answered when a responder answered, foreign-reply when only something else
// did; otherwise the strongest sign of why not: the server's refusal, a
// router's reject, a firewall's prohibition, an unreachable report, then
// silence. Not probed when a failure, or the run's timeout, came before any
// probe.
Verdict verdictOf(const Report& report);

Statistics statisticsOf(const Report& report);

// The distinct addresses the server saw, in the order first seen.
std::vector<std::string> mappedOf(const Report& report);

State stateOf(const Report& report, const Thresholds& warning, const Thresholds& critical);

std::string_view verdictName(Verdict verdict);
std::string_view algStateName(AlgState state);
std::string_view stateName(State state);
std::string_view severityName(Severity severity);

}  // namespace check
