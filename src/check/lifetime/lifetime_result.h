#pragma once
// How long a NAT keeps an idle mapping, as the search bounds it from both
// sides (the search's rules in lifetime_schedule.h).

#include <cstddef>
#include <optional>

namespace check {

struct BindingLifetime {
  double atLeastS = 0;
  std::optional<double> atMostS;  // empty: the mapping outlived the longest delay tried
  // Answers contradicted each other after they were asked again (a delay
  // lost every time below one answered): the range spans the contradiction.
  bool uncertain = false;
};

// -t with --diagnose: the search sized to end within what -t leaves after
// the other parts' own bounds.
struct LifetimeFit {
  unsigned maxS = 0;     // the longest delay asked
  unsigned budgetS = 0;  // no request begun that would end later, from the search's start
  double runTimeoutS = 0;
  friend bool operator==(const LifetimeFit&, const LifetimeFit&) = default;
};

// What the search does as it happens, for the report and for someone
// watching: a request started, or what came of one.
struct LifetimeFlight {
  enum class Kind { kStarted, kAnswered, kLost, kUnacknowledged, kEarly, kAbandoned, kRefused };
  Kind kind = Kind::kStarted;
  unsigned delayS = 0;
  double earlyAfterS = 0;  // kEarly: when it came, after its request
  BindingLifetime soFar;   // after this
  std::size_t inFlight = 0;
  double elapsedS = 0;    // since the search began
  double waitUntilS = 0;  // when the last request in flight is due, since the search began
};

}  // namespace check
