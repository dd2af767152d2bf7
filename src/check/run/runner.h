#pragma once
// The run over the network: resolve, probe at the interval, collect.

#include <functional>

#include "check/cli/options.h"
#include "check/report/report.h"

namespace check {

struct RunObserver {
  std::function<void(const Report&, int localPort)> started;  // before the first probe
  std::function<void(const ProbeResult&, int seq)> probed;
  // Each lifetime request's start, outcome, or end as given up.
  std::function<void(const LifetimeFlight&)> lifetimeFlight;
  // The report so far, after each change: a probe, a part's result, the
  // lifetime's range. Parts may run side by side; the calls never
  // overlap.
  std::function<void(const Report&)> progressed;
};

// Never throws for the network's answers: a failed lookup, a target refused
// (a group or broadcast address: no responder answers there, and the check
// sends nothing to one), or a local failure of the socket, ends up in the
// report. The parts run as planFor plans them: with --diagnose side by side,
// each on sockets of its own; otherwise one after the other. The report is
// as measured: judge() joins the parts.
Report runCheck(const Options& options, const RunObserver& observer);

}  // namespace check
