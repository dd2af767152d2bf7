#pragma once
// The probe series in the three forms a run is shown in: its header and a
// line a probe as they come, the summary's figures, the JSON keys of the
// figures and the probes, the status line's words and the ping checks'
// performance data.

#include <nlohmann/json.hpp>
#include <string>

#include "check/cli/options.h"
#include "check/report/report.h"

namespace check {

// The header line, before the first probe: what is probed from where.
std::string textHeader(const Report& report, const Options& options, int localPort);
// One probe's line; seq counts from 1.
std::string textProbeLine(const ProbeResult& probe, int seq, double timeoutS);

// The figures, the round trips and the mapped addresses; nothing where the
// run could not probe.
std::string seriesText(const Report& report);
// sent, received, loss_percent, rtt_ms, mapped, mapping_changed, probes.
void addSeriesJson(const Report& report, nlohmann::json& object);
// ", 4/4 received, 0% loss, rtt avg ...", or ": the error".
std::string seriesNagios(const Report& report);
// " | rta=...;...;...;0 pl=...%;...;...;0;100".
std::string seriesPerfdata(const Report& report, const Options& options);

}  // namespace check
