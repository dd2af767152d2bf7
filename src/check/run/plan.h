#pragma once
// What a run does, as a value: which parts, when each starts, and why then.

#include <chrono>
#include <string_view>
#include <vector>

#include "check/cli/options.h"

namespace check {

// kSeries is the probes and, with --alg, the SIP-helper test after them from
// the same port.
enum class Part { kSeries, kTrace, kNat, kSizes, kLifetime, kMedia };

struct Step {
  Part part = Part::kSeries;
  // Side by side: after the run's start. One after the other: zero, each
  // part starts when the one before has ended.
  std::chrono::seconds start{0};
  std::string_view why;
  friend bool operator==(const Step&, const Step&) = default;
};

struct Plan {
  bool sideBySide = false;  // --diagnose: each part in a thread of its own
  std::vector<Step> steps;  // the series first, then the other parts asked for
};

Plan planFor(const Options& options);

}  // namespace check
