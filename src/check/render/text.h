#pragma once
// The run as ping-like text: everything after the probe lines. The verdict,
// the cause and the actions first; then each mode's lines in turn, the
// findings and the status. The SIP helper's rewrites header by header only
// when verbose (-v).

#include <string>

#include "check/report/state.h"

namespace check {

std::string textSummary(const Judged& judged, bool verbose = false);

}  // namespace check
