#pragma once
// The run over the network: resolve, probe at the interval, collect.

#include <functional>

#include "check/lifetime_probe.h"
#include "check/options.h"
#include "check/probe_channel.h"
#include "check/report.h"

namespace check {

// One probe: send, wait up to timeoutS for the answer, time the round trip.
// Throws ESocketError when this machine fails (the send, the socket).
ProbeResult exchangeProbe(ProbeChannel& channel, const probe::Endpoint& server, double timeoutS);

struct RunObserver {
  std::function<void(const Report&, int localPort)> started;  // before the first probe
  std::function<void(const ProbeResult&, int seq)> probed;
  std::function<void(const LifetimeRound&)> lifetimeRound;  // each round's start and end
  // The report so far, after each change: a probe, a part's result, a
  // lifetime round's range. Parts may run side by side; the calls never
  // overlap.
  std::function<void(const Report&)> progressed;
};

// Never throws for the network's answers: a failed lookup, a target refused
// (a group or broadcast address: no responder answers there, and the check
// sends nothing to one), or a local failure of the socket, ends up in the
// report. With --diagnose the parts run side by side, each on sockets of its
// own; otherwise one after the other.
Report runCheck(const Options& options, const RunObserver& observer);

}  // namespace check
