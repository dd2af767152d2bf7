#pragma once
// The run as one monitoring-plugin status line with performance data, each
// mode's words and figures in turn.

#include <string>

#include "check/cli/options.h"
#include "check/report/state.h"

namespace check {

std::string renderNagios(const Judged& judged, const Options& options);

}  // namespace check
