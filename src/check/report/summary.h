#pragma once
// What an admin reads first: the most likely cause in one line and what to
// do, each action once, made from the findings the run already holds.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check/report/report.h"

namespace check {

// One piece of advice and every finding that gives it, weighing as the
// heaviest of them.
struct Action {
  std::string text;
  Severity severity = Severity::kInfo;
  std::vector<std::string> findings;  // their ids, in the report's order
  friend bool operator==(const Action&, const Action&) = default;
};

struct Summary {
  // Empty where nothing was measured (the name did not resolve, the run was
  // cut before anything ended).
  std::optional<std::string> cause;
  std::vector<Action> actions;  // critical first, then warning, then info
  friend bool operator==(const Summary&, const Summary&) = default;
};

// The cause is the heaviest finding, among equals the one whose advice the
// most findings share; with none above info, nothing was found wrong (or,
// where the state is still not OK, what set it).
Summary summaryOf(const Report& report, std::span<const Finding> findings, State state);

}  // namespace check
