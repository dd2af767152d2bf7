#pragma once
// What a run does, as a value: which parts, when each starts, and why then.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "check/cli/options.h"
#include "check/lifetime/lifetime_result.h"

namespace check {

// kSeries is the probes and, with --alg, the SIP-helper test after them from
// the same port.
// kSip is the provider's own servers, which needs no responder.
enum class Part { kSeries, kTrace, kNat, kSizes, kLifetime, kMedia, kStun, kSip };

struct Step {
  Part part = Part::kSeries;
  // Side by side: after the run's start. One after the other: zero, each
  // part starts when the one before has ended.
  std::chrono::seconds start{0};
  std::string_view why;
  // The longest the part takes from its start, from its own bound.
  double boundS = 0;
  friend bool operator==(const Step&, const Step&) = default;
};

struct Plan {
  bool sideBySide = false;  // --diagnose: each part in a thread of its own
  std::vector<Step> steps;  // the series first, then the other parts asked for
  // --diagnose with --sip and no responder: the parts that need one, named.
  std::vector<std::string_view> notRun;
  // --diagnose with -t, where the search asked for would not end within it:
  // its longest delay and budget sized to what -t leaves once the other
  // parts' bounds fit. Empty where it fits as asked, or nothing does.
  std::optional<LifetimeFit> lifetimeFit;
};

Plan planFor(const Options& options);

// How long the plan takes at most, from each part's own bound (the
// lifetime search's budget, the media's seconds, each wait of -W once: the
// resends under loss fit within it), capped by -t. The SIP servers are not
// counted: how many there are is known only once the names resolve.
double expectedSeconds(const Plan& plan, const Options& options);

// What a part is called in what the run says of it: the option that asks
// for it, "the probes" for the series.
std::string_view partName(Part part);

}  // namespace check
