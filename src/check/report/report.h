#pragma once
// What one run found: every part's result in one report, the findings it
// makes, and the exit state. The parts' own types are in their folders; this
// header only gathers them, and includes none that includes it back.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/alg/alg_result.h"
#include "check/lifetime/lifetime_result.h"
#include "check/media/media_result.h"
#include "check/nat/nat_result.h"
#include "check/series/series_result.h"
#include "check/sip/sip_result.h"
#include "check/sizes/sizes_result.h"
#include "check/stun/stun_result.h"
#include "check/trace/trace_result.h"
#include "probe/ip_address.h"
#include "probe/limits_format.h"

namespace check {

enum class State { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

// The media stream as it ended, and what it is judged against; the report's
// media is judged from it once the run is over (joinParts, report/state.h).
struct MediaRun {
  MediaTrace trace;
  std::uint16_t serverPort = 0;
  double mosWarning = 0;
  double mosCritical = 0;
};

// The responder's own word on its limits, from its limits request: what
// they dropped from this source in the last minute.
struct ResponderLimits {
  probe::LimitDrops dropped;
};

struct Report {
  std::string target;   // as given, "host:port"
  std::string address;  // the resolved "a.b.c.d:port" or "[v6]:port"; "" on a DNS failure
  std::optional<probe::Endpoint> server;  // the resolved one, for the joins
  std::string error;  // why the run could not probe, e.g. the resolver's message
  std::vector<ProbeResult> probes;
  AlgResult alg;
  // The small fields side by side, so that they pack.
  std::uint16_t port = 0;  // the target's
  bool dnsFailure = false;
  bool noResponder = false;         // --sip alone: no HOST, no probes
  bool fixedFromPort = false;       // --from-port was given
  bool bindingLifetimeRun = false;  // the search ran; bindingLifetime empty: nothing learned
  // The server itself refused a delay request (ICMP port unreachable): no
  // responder listens there, and the search ended.
  bool bindingLifetimeRefused = false;
  // Ctrl-C cut the run: what is here is what was measured until then.
  bool interrupted = false;
  std::optional<BindingLifetime> bindingLifetime;
  // The search sized to fit -t (the plan's): empty when run as asked.
  std::optional<LifetimeFit> bindingLifetimeFit;
  // -t/--timeout ran out after this many seconds: what is here is what was
  // measured until then, and the state is what that earns.
  std::optional<double> timedOutAfterS;
  // The parts planned that have not ended, as the options call them ("the
  // probes" for the series). In a run cut short they are not finished: what
  // they measured is shown, and no finding is drawn from it.
  std::vector<std::string> unfinished;
  // When the run began, by the wall clock, and how long it took to the
  // report (to the cut, for a run cut short).
  std::optional<std::chrono::system_clock::time_point> startedAt;
  std::optional<double> durationS;
  std::optional<Trace> trace;       // --trace ran to its end
  std::optional<NatResult> nat;     // --nat ran
  std::optional<SizeResult> sizes;  // --sizes ran
  std::optional<StunResult> stun;   // --stun ran
  std::string stunError;  // why the STUN tests did not run (the server's name did not resolve)
  std::optional<MediaRun> mediaRun;      // --media ran to its end, not yet judged
  std::optional<MediaResult> media;      // --media ran
  std::optional<AlgMethods> algMethods;  // --alg ran: every method's finding
  std::optional<SipResult> sip;          // --sip ran
  // Parts asked for (by --diagnose) that could not run: no responder was
  // given. Their names, as the options call them.
  std::vector<std::string> notRun;
  // Empty until the responder has answered its limits request: not asked
  // (nothing was missing), or not answered (an older responder, or lost).
  std::optional<ResponderLimits> responderLimits;
};

// How much a finding weighs: an info finding explains, a warning or a
// critical one makes the run's state at least that. An unknown one is a
// part that could not measure (not the network's doing): the state is
// UNKNOWN where nothing measured made it WARNING or CRITICAL.
enum class Severity { kInfo, kWarning, kCritical, kUnknown };

// What the run noticed beyond the figures: a stable id, what was seen, in a
// sentence for the admin, and what to do about it ("" when nothing is to do).
struct Finding {
  std::string id;
  Severity severity = Severity::kInfo;
  std::string text;
  std::string advice;
};

// -t or Ctrl-C ended the run before its parts did.
bool cutShort(const Report& report);
// The part (as Report::unfinished names it) ran to its end, or the run was
// not cut short.
bool finished(const Report& report, std::string_view part);

// An empty report stamped with the time it begins.
Report startedReport();
// Its length from the start to now, unless it has one already.
void stampDuration(Report& report);
// RFC 3339, UTC, to the second: "2026-12-17T21:05:03Z".
std::string utcText(std::chrono::system_clock::time_point at);

std::string_view stateName(State state);
std::string_view severityName(Severity severity);

}  // namespace check
