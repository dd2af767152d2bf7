#pragma once
// How long a NAT keeps an idle mapping, narrowed down round by round: each
// round asks the server for answers after several delays at once, on
// separate sockets (so separate mappings), and what came back bounds the
// lifetime from both sides.

#include <cstddef>
#include <optional>
#include <vector>

#include "check/report.h"

namespace check {

class LifetimeSearch {
 public:
  // Delays from 1 to maxDelayS whole seconds.
  explicit LifetimeSearch(unsigned maxDelayS);

  // The delays to try together next, shortest first; empty when done. Until
  // a delay has failed they grow, then they split what is left evenly.
  std::vector<unsigned> nextRound(std::size_t parallel) const;

  // The answer after `delayS` came (the mapping lived that long) or not.
  void record(unsigned delayS, bool answered);

  // Done when the range is one second wide, or the longest delay lived.
  bool done() const;

  BindingLifetime result() const;

 private:
  unsigned max_;
  unsigned lived_ = 0;            // the longest delay answered
  std::optional<unsigned> died_;  // the shortest delay not answered
};

}  // namespace check
