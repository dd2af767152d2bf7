#pragma once
// The binding-lifetime search in the three forms a run is shown in, and its
// requests as they go.

#include <nlohmann/json.hpp>
#include <string>

#include "check/lifetime/lifetime_result.h"
#include "check/report/report.h"

namespace check {

// What came of one delay request of the lifetime search, as a line; "" for
// a request started or given up, which tells nothing.
std::string textLifetimeFlight(const LifetimeFlight& flight);
// While the search waits, for a terminal: how many requests are in flight,
// the seconds left until the last is due at elapsedS into the search, and
// the range known so far. No newline: the line is written over each second.
std::string lifetimeCountdown(const LifetimeFlight& last, double elapsedS);

// "binding lifetime searched up to N s to fit -t T", for the plan's line
// and the result's.
std::string lifetimeFitText(const LifetimeFit& fit);
// Nothing where the search did not run.
std::string lifetimeText(const Report& report);
// binding_lifetime_s: {at_least, at_most, uncertain}, null where unknown;
// binding_lifetime_fit: {max_s, budget_s, timeout_s}, null where the search
// ran as asked.
void addLifetimeJson(const Report& report, nlohmann::json& object);
std::string lifetimeNagios(const Report& report);
// binding_lifetime and binding_lifetime_max in seconds, U where unknown;
// nothing where the search did not run.
std::string lifetimePerfdata(const Report& report);

}  // namespace check
