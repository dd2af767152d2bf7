#pragma once
// The run as ping-like text: everything after the probe lines, each mode's
// lines in turn, then the findings, the verdict and the status.

#include <string>

#include "check/report/state.h"

namespace check {

std::string textSummary(const Judged& judged);

}  // namespace check
