#pragma once
// What each delay of a binding-lifetime search came to, and the rules under
// loss that read a range from it: an answer is proof (no link makes one up),
// so the lower bound is the longest delay answered; the upper bound is a
// delay lost kLossesToBound times and never answered. Shared by the search
// and by the benchmark's baseline, so that both judge by the same rules.

#include <map>
#include <optional>

#include "check/lifetime/lifetime_result.h"

namespace check {

struct LifetimeTally {
  int asked = 0;  // started, those in flight included
  int answered = 0;
  int lost = 0;
  int flying = 0;
};

class LifetimeTallies {
 public:
  using ByDelay = std::map<unsigned, LifetimeTally>;

  // How often a delay is asked at most, whatever came of it.
  static constexpr int kMaxAsks = 7;
  // The losses, and no answer, that make a delay a bound.
  static constexpr int kLossesToBound = 5;

  LifetimeTally& operator[](unsigned delayS) { return byDelay_[delayS]; }
  const ByDelay& byDelay() const { return byDelay_; }

  int asked(unsigned delayS) const;
  int flying(unsigned delayS) const;
  bool dead(unsigned delayS) const;       // lost and never answered
  bool bounds(unsigned delayS) const;     // dead, lost often enough to be a bound
  unsigned lived() const;                 // the longest delay answered, 0 if none
  std::optional<unsigned> bound() const;  // the shortest bound above lived()

  // The shortest loss above the answers and below the bound that does not
  // bound yet and that askable still takes: the search goes on below it
  // while it is asked again.
  template <typename Askable>
  std::optional<unsigned> doubtful(Askable askable) const {
    const std::optional<unsigned> upper = bound();
    for (auto tally = byDelay_.upper_bound(lived());
         tally != byDelay_.end() && (!upper || tally->first < *upper); ++tally) {
      if (dead(tally->first) && askable(tally->first)) return tally->first;
    }
    return std::nullopt;
  }

  BindingLifetime result() const;

 private:
  ByDelay byDelay_;
};

}  // namespace check
