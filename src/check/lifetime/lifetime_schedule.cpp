#include "check/lifetime/lifetime_schedule.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace check {

LifetimeSchedule::LifetimeSchedule(unsigned maxDelayS, unsigned budgetS, std::size_t places)
    : max_(std::max(maxDelayS, 1u)),
      places_(std::max<std::size_t>(places, 1)),
      budget_(std::min(budgetS, LifetimeSchedule::budgetS(maxDelayS))) {}

unsigned LifetimeSchedule::budgetS(unsigned maxDelayS) {
  // Room for the longest delay to be lost as often as a bound takes, one
  // after the other, with some asked again around it; a clean link ends far
  // sooner. The help quotes it in minutes: 12 for the default MAX of 120, 52 for 600.
  const unsigned max = std::max(maxDelayS, 1u);
  return 5 * max + 120;
}

bool LifetimeSchedule::askable(unsigned delayS, double nowS) const {
  return nowS + delayS <= budget_ && tallies_.asked(delayS) < kMaxAsks;
}

// Inside (low, high), the middle of the widest stretch that nothing in
// flight, nothing about to start and no loss out of asks covers yet, again
// and again while places are free.
void LifetimeSchedule::split(unsigned low, unsigned high, double nowS, std::size_t free,
                             std::vector<unsigned>& delays) const {
  std::set<unsigned> covered{low, high};
  const LifetimeTallies::ByDelay& byDelay = tallies_.byDelay();
  for (auto tally = byDelay.upper_bound(low); tally != byDelay.end() && tally->first < high;
       ++tally) {
    if (tally->second.flying > 0 || tallies_.dead(tally->first)) covered.insert(tally->first);
  }
  for (const unsigned delay : delays) covered.insert(delay);
  while (delays.size() < free) {
    unsigned from = 0;
    unsigned width = 1;
    for (auto at = covered.begin(); std::next(at) != covered.end(); ++at) {
      if (*std::next(at) - *at > width) {
        from = *at;
        width = *std::next(at) - *at;
      }
    }
    if (width < 2) return;
    const unsigned middle = from + width / 2;
    covered.insert(middle);
    if (askable(middle, nowS)) delays.push_back(middle);
  }
}

std::vector<unsigned> LifetimeSchedule::wanted(double nowS, std::size_t free) const {
  std::vector<unsigned> delays;
  const auto pushed = [&](unsigned delay) {
    return tallies_.flying(delay) +
           static_cast<int>(std::count(delays.begin(), delays.end(), delay));
  };
  const auto canAsk = [&](unsigned delay) {
    return askable(delay, nowS) &&
           tallies_.asked(delay) +
                   static_cast<int>(std::count(delays.begin(), delays.end(), delay)) <
               kMaxAsks;
  };
  const unsigned lo = tallies_.lived();
  // Lost below an answer: one of the two is wrong, and the link can only
  // lose. Asked again, one at a time, until answered or out of asks.
  for (const auto& [delay, tally] : tallies_.byDelay()) {
    if (delay >= lo || delays.size() == free) break;
    if (tallies_.dead(delay) && pushed(delay) == 0 && canAsk(delay)) delays.push_back(delay);
  }
  const std::optional<unsigned> upper = tallies_.bound();
  // Asked again while the search goes on below it.
  const std::optional<unsigned> doubtful = tallies_.doubtful(canAsk);
  const auto confirms = [&]() {
    const LifetimeTally& tally = tallies_.byDelay().at(*doubtful);
    return kLossesToBound - tally.lost - pushed(*doubtful);
  };
  if (doubtful || upper) {
    split(lo, doubtful ? *doubtful : *upper, nowS, free, delays);
  } else {
    // Nothing lost above the answers: half the places reach further out,
    // short delays first, so that a short lifetime (a few seconds, as some
    // routers have) is bracketed at once; the rest split what they span.
    constexpr unsigned kFirst[] = {2, 5, 10, 20};
    unsigned top = lo;
    std::size_t reaching = 0;
    for (const auto& [id, delay] : inFlight_) {
      if (delay > 2 * lo) ++reaching;
      top = std::max(top, delay);
    }
    std::size_t step = 0;
    while (reaching < std::max<std::size_t>(places_ / 2, 1) && delays.size() < free) {
      unsigned next = std::max(top, 1u) * 2;
      for (; step < std::size(kFirst); ++step) {
        if (kFirst[step] > top) {
          next = kFirst[step];
          break;
        }
      }
      next = std::min(next, max_);
      if (next <= top) break;
      top = next;
      if (!canAsk(next)) continue;
      delays.push_back(next);
      ++reaching;
    }
    split(lo, lo == 0 ? top : std::min(top, 2 * lo), nowS, free, delays);
  }
  while (doubtful && delays.size() < free && confirms() > 0 && canAsk(*doubtful)) {
    delays.push_back(*doubtful);
  }
  return delays;
}

std::vector<LifetimeAsk> LifetimeSchedule::start(double nowS, std::size_t heldAtServer) {
  now_ = nowS;
  std::vector<LifetimeAsk> asks;
  const std::size_t free = places_ - std::min(places_, inFlight_.size() + heldAtServer);
  for (const unsigned delay : wanted(nowS, free)) {
    LifetimeTally& tally = tallies_[delay];
    ++tally.asked;
    ++tally.flying;
    asks.push_back({nextId_, delay});
    inFlight_.emplace(nextId_++, delay);
  }
  return asks;
}

void LifetimeSchedule::record(std::uint32_t id, std::optional<bool> answered) {
  const auto found = inFlight_.find(id);
  if (found == inFlight_.end()) return;
  LifetimeTally& tally = tallies_[found->second];
  inFlight_.erase(found);
  --tally.flying;
  if (answered) ++(*answered ? tally.answered : tally.lost);
}

// Answered or not, a delay at or below the longest answer that was never
// lost proves nothing new; at or past a bound, nothing that would move it.
bool LifetimeSchedule::moot(unsigned delayS) const {
  if (delayS <= tallies_.lived() && !tallies_.dead(delayS)) return true;
  const std::optional<unsigned> upper = tallies_.bound();
  return upper && delayS >= *upper;
}

std::vector<std::uint32_t> LifetimeSchedule::abandon() {
  std::vector<std::uint32_t> ids;
  for (auto flight = inFlight_.begin(); flight != inFlight_.end();) {
    if (!moot(flight->second)) {
      ++flight;
      continue;
    }
    --tallies_[flight->second].flying;
    ids.push_back(flight->first);
    flight = inFlight_.erase(flight);
  }
  return ids;
}

bool LifetimeSchedule::done() const { return inFlight_.empty() && wanted(now_, places_).empty(); }

BindingLifetime LifetimeSchedule::result() const { return tallies_.result(); }

}  // namespace check
