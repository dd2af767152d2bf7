#pragma once
// The probe series over the network: one probe after another at the
// interval, each waiting for its answer or a report about it.

#include <functional>
#include <optional>

#include "check/run/probe_channel.h"
#include "check/series/series_result.h"
#include "probe/ip_address.h"
#include "probe/limits_format.h"

namespace check {

struct SeriesSettings {
  int count = 4;
  double intervalS = 1;
  double timeoutS = 1;  // for each probe's answer
};

// One probe: send, wait up to timeoutS for the answer, time the round trip.
// Throws ESocketError when this machine fails (the send, the socket).
ProbeResult exchangeProbe(ProbeChannel& channel, const probe::Endpoint& server, double timeoutS);

// From the channel the run opened, so that the SIP-helper test after it
// meets the flow the probes opened; `probed` sees each probe as it ends
// (seq from 1).
// The responder's limits request, once, a second after the series: what its
// limits dropped from this source in the last minute. nullopt when no answer came within timeoutS
// (an older responder answers none) or the server refused. Late answers to probes are passed over.
// Throws ESocketError as exchangeProbe does.
std::optional<probe::LimitDrops> askLimits(ProbeChannel& channel, const probe::Endpoint& server,
                                           double timeoutS);

// The longest askLimits takes: its second, then its wait.
inline double askLimitsBoundS(double timeoutS) { return 1 + timeoutS; }

void runSeries(ProbeChannel& channel, const probe::Endpoint& server, const SeriesSettings& settings,
               const std::function<void(const ProbeResult&, int seq)>& probed);

}  // namespace check
