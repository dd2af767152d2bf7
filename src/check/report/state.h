#pragma once
// The run judged: its findings, made once, and the exit state they and the
// limits earn.

#include <span>
#include <vector>

#include "check/cli/options.h"
#include "check/report/report.h"
#include "check/report/summary.h"

namespace check {

// The judgments that need more than one part, over the report once its
// parts have ended (or the run was cut short): the trace's hops add their
// hints of a carrier-grade NAT to the NAT's; media that nothing came back
// from is blocked where the probes were answered, silent where they were not.
void joinParts(Report& report);

State stateOf(const Report& report, std::span<const Finding> findings, const Thresholds& warning,
              const Thresholds& critical);

// What the renderers show.
struct Judged {
  Report report;
  std::vector<Finding> findings;
  State state = State::kUnknown;
  Summary summary;
};

// The parts joined (joinParts), the findings made, the state judged, the
// summary drawn from them.
Judged judge(Report report, const Thresholds& warning, const Thresholds& critical);

}  // namespace check
