#pragma once
// A report judged as a test states it: its findings made as a run makes
// them, its state the one the test gives the renderers, its summary drawn
// from both.

#include <utility>
#include <vector>

#include "check/report/findings.h"
#include "check/report/state.h"
#include "check/report/summary.h"

inline check::Judged judgedAs(const check::Report& report, check::State state) {
  std::vector<check::Finding> findings = check::findingsOf(report);
  check::Summary summary = check::summaryOf(report, findings, state);
  return {report, std::move(findings), state, std::move(summary)};
}
