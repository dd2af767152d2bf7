#pragma once
// The binding-lifetime search as it was before it decided as outcomes came:
// rounds of up to four delays at once, each round as long as its longest
// delay. Kept as the simulation's baseline, so that the two are measured
// against the same link.

#include <cstddef>
#include <optional>
#include <vector>

#include "check/lifetime/lifetime_result.h"
#include "check/lifetime/lifetime_tallies.h"

namespace bench {

using check::BindingLifetime;

class RoundsSearch {
 public:
  // The same rules under loss as the search that replaced it.
  static constexpr int kMaxAsks = check::LifetimeTallies::kMaxAsks;
  static constexpr int kLossesToBound = check::LifetimeTallies::kLossesToBound;

  // Delays from 1 to maxDelayS whole seconds.
  explicit RoundsSearch(unsigned maxDelayS);

  // The delays to try together next, shortest first, a delay more than once
  // where its losses are to be confirmed; empty when done. First the losses
  // that contradict a longer answer, then the shortest doubtful loss above
  // the answers, then new delays: growing until something was lost, then
  // splitting what is left evenly.
  std::vector<unsigned> nextRound(std::size_t parallel) const;

  // What came of a round's delays: answered (the mapping lived that long),
  // lost, or nothing known (never acknowledged, or answered early).
  void record(const std::vector<unsigned>& delays, const std::vector<std::optional<bool>>& answers);

  // Done when nothing is left to ask within the asks and the budget.
  bool done() const;

  BindingLifetime result() const;

  // The most the rounds wait in all, their longest delays summed: no round
  // asks a delay that would go past it. With each round's -W and resends on
  // top, the help's figures come from it.
  static unsigned budgetS(unsigned maxDelayS);

 private:
  bool askable(unsigned delayS) const;
  void split(unsigned low, unsigned high, std::size_t count, std::vector<unsigned>& delays) const;
  void grow(std::size_t count, std::vector<unsigned>& delays) const;

  unsigned max_;
  unsigned budget_;
  unsigned waited_ = 0;
  check::LifetimeTallies tallies_;
};

}  // namespace bench
