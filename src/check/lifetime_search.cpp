#include "check/lifetime_search.h"

#include <algorithm>

namespace check {

LifetimeSearch::LifetimeSearch(unsigned maxDelayS) : max_(std::max(maxDelayS, 1u)) {}

std::vector<unsigned> LifetimeSearch::nextRound(std::size_t parallel) const {
  std::vector<unsigned> delays;
  if (done() || parallel == 0) return delays;
  const unsigned upper = died_ ? *died_ : max_ + 1;
  if (!died_) {
    // Growing: short delays first, so that a short lifetime (a few seconds,
    // as some routers have) is bracketed in the first round.
    constexpr unsigned kFirst[] = {2, 5, 10, 20};
    for (std::size_t i = 0; delays.size() < parallel; ++i) {
      const unsigned next = lived_ == 0 && i < std::size(kFirst)
                                ? kFirst[i]
                                : std::max(delays.empty() ? lived_ : delays.back(), 1u) * 3 / 2 + 1;
      const unsigned delay = std::min(next, max_);
      if (delay <= lived_ || (!delays.empty() && delay <= delays.back())) break;
      delays.push_back(delay);
    }
    return delays;
  }
  // Splitting (lived_, upper) into parallel + 1 even parts, whole seconds.
  const unsigned width = upper - lived_;
  for (std::size_t k = 1; k <= parallel; ++k) {
    const unsigned delay =
        lived_ + static_cast<unsigned>((width * k + parallel / 2) / (parallel + 1));
    if (delay > lived_ && delay < upper && (delays.empty() || delay > delays.back())) {
      delays.push_back(delay);
    }
  }
  return delays;
}

void LifetimeSearch::record(unsigned delayS, bool answered) {
  if (answered) {
    // An answer past a failure means that failure was a lost datagram.
    lived_ = std::max(lived_, delayS);
    if (died_ && *died_ <= lived_) died_.reset();
  } else if (delayS > lived_ && (!died_ || delayS < *died_)) {
    died_ = delayS;
  }
}

bool LifetimeSearch::done() const {
  if (died_) return *died_ - lived_ <= 1;
  return lived_ >= max_;
}

BindingLifetime LifetimeSearch::result() const {
  BindingLifetime lifetime;
  lifetime.atLeastS = lived_;
  if (died_) lifetime.atMostS = *died_;
  return lifetime;
}

}  // namespace check
