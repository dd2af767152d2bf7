#pragma once
// The three ways a run is shown: ping-like text, one JSON object, and one
// monitoring-plugin status line with performance data.

#include <string>

#include "check/lifetime_probe.h"
#include "check/options.h"
#include "check/report.h"

namespace check {

// The header line, before the first probe: what is probed from where.
std::string textHeader(const Report& report, const Options& options, int localPort);
// One probe's line; seq counts from 1.
std::string textProbeLine(const ProbeResult& probe, int seq, double timeoutS);
// A lifetime round's line once it has ended: each delay and what came of it.
std::string textLifetimeRound(const LifetimeRound& round);
// A round as it starts, for a terminal: what is tried, how long it takes,
// and the range known so far.
std::string lifetimeProgress(const LifetimeRound& round, double timeoutS);
// Everything after the probe lines.
std::string textSummary(const Report& report, State state);

std::string renderJson(const Report& report, State state);

std::string renderNagios(const Report& report, State state, const Options& options);

// Bytes as text: printable ASCII as it is, everything else as \xNN.
std::string printable(const std::string& bytes);

}  // namespace check
