#pragma once
// A report judged as a test states it: its findings made as a run makes
// them, its state the one the test gives the renderers.

#include "check/report/findings.h"
#include "check/report/state.h"

inline check::Judged judgedAs(const check::Report& report, check::State state) {
  return {report, check::findingsOf(report), state};
}
