/*
 * Answers the search's questions from per-delay tallies kept in a map ordered by delay, where a
 * delay not in the map counts as never asked, and reads the final range from them. The longest
 * answered delay is the floor, and the shortest delay above it that was lost kLossesToBound times
 * and never answered is the ceiling.
 */
#include "check/lifetime/lifetime_tallies.h"

namespace check {

int LifetimeTallies::asked(unsigned delayS) const {
  const auto found = byDelay_.find(delayS);
  return found == byDelay_.end() ? 0 : found->second.asked;
}

int LifetimeTallies::flying(unsigned delayS) const {
  const auto found = byDelay_.find(delayS);
  return found == byDelay_.end() ? 0 : found->second.flying;
}

bool LifetimeTallies::dead(unsigned delayS) const {
  const auto found = byDelay_.find(delayS);
  return found != byDelay_.end() && found->second.answered == 0 && found->second.lost > 0;
}

bool LifetimeTallies::bounds(unsigned delayS) const {
  // dead() has already found the delay in the map, so at() cannot throw here.
  return dead(delayS) && byDelay_.at(delayS).lost >= kLossesToBound;
}

unsigned LifetimeTallies::lived() const {
  // Walks down from the longest delay, so the first answered one it meets is the longest.
  for (auto tally = byDelay_.rbegin(); tally != byDelay_.rend(); ++tally) {
    if (tally->second.answered > 0) return tally->first;
  }
  return 0;
}

std::optional<unsigned> LifetimeTallies::bound() const {
  // Bounds at or below lived() are skipped here; result() reports those as uncertain.
  for (auto tally = byDelay_.upper_bound(lived()); tally != byDelay_.end(); ++tally) {
    if (bounds(tally->first)) return tally->first;
  }
  return std::nullopt;
}

BindingLifetime LifetimeTallies::result() const {
  BindingLifetime lifetime;
  const unsigned lo = lived();
  lifetime.atMostS = bound();
  // A bound below an answer: the answers stay contradictory, and the range
  // is what neither side disputes, from the answers below the first such
  // bound to the bound above them all.
  for (const auto& [delay, tally] : byDelay_) {
    if (delay >= lo) break;
    if (!bounds(delay)) continue;
    lifetime.uncertain = true;
    for (auto below = byDelay_.find(delay); below != byDelay_.begin();) {
      --below;
      if (below->second.answered > 0) {
        lifetime.atLeastS = below->first;
        break;
      }
    }
    return lifetime;
  }
  lifetime.atLeastS = lo;
  return lifetime;
}

}  // namespace check
