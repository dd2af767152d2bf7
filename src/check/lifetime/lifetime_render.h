#pragma once
// The binding-lifetime search in the three forms a run is shown in, and its
// rounds as they go.

#include <nlohmann/json.hpp>
#include <string>

#include "check/lifetime/lifetime_result.h"
#include "check/report/report.h"

namespace check {

// A lifetime round's line once it has ended: each delay and what came of it.
std::string textLifetimeRound(const LifetimeRound& round);
// A round as it starts, for a terminal: what is tried, how long it takes,
// and the range known so far.
std::string lifetimeProgress(const LifetimeRound& round, double timeoutS);

// Nothing where the search did not run.
std::string lifetimeText(const Report& report);
// binding_lifetime_s: {at_least, at_most, uncertain}, null where unknown.
void addLifetimeJson(const Report& report, nlohmann::json& object);
std::string lifetimeNagios(const Report& report);

}  // namespace check
