#include "rounds_search.h"

#include <algorithm>
#include <iterator>

namespace bench {

RoundsSearch::RoundsSearch(unsigned maxDelayS)
    : max_(std::max(maxDelayS, 1u)), budget_(budgetS(maxDelayS)) {}

unsigned RoundsSearch::budgetS(unsigned maxDelayS) {
  // Room for the search on a clean link, which confirms its bound with a
  // round or two of the bound's delay, and for delays asked again on a lossy
  // one; no round starts that would go past it. The help quotes it in
  // minutes: 14 for the default MAX of 120, 62 for 600.
  const unsigned max = std::max(maxDelayS, 1u);
  return 6 * max + 120;
}

// Asks left for the delay, and room for it in the budget.
bool RoundsSearch::askable(unsigned delayS) const {
  return delayS <= budget_ - waited_ && tallies_.asked(delayS) < kMaxAsks;
}

// Up to count delays inside (low, high), splitting it into even parts, whole
// seconds.
void RoundsSearch::split(unsigned low, unsigned high, std::size_t count,
                         std::vector<unsigned>& delays) const {
  const unsigned width = high - low;
  unsigned previous = low;
  for (std::size_t k = 1; k <= count; ++k) {
    const unsigned delay = low + static_cast<unsigned>((width * k + count / 2) / (count + 1));
    if (delay > previous && delay < high && askable(delay)) {
      delays.push_back(delay);
      previous = delay;
    }
  }
}

// Growing: short delays first, so that a short lifetime (a few seconds, as
// some routers have) is bracketed in the first round.
void RoundsSearch::grow(std::size_t count, std::vector<unsigned>& delays) const {
  constexpr unsigned kFirst[] = {2, 5, 10, 20};
  const unsigned from = tallies_.lived();
  unsigned previous = from;
  for (std::size_t i = 0, added = 0; added < count; ++i) {
    const unsigned next =
        from == 0 && i < std::size(kFirst) ? kFirst[i] : std::max(previous, 1u) * 3 / 2 + 1;
    const unsigned delay = std::min(next, max_);
    if (delay <= previous) break;
    previous = delay;
    if (askable(delay)) {
      delays.push_back(delay);
      ++added;
    }
  }
}

std::vector<unsigned> RoundsSearch::nextRound(std::size_t parallel) const {
  std::vector<unsigned> delays;
  const unsigned lo = tallies_.lived();
  // Lost below an answer: one of the two is wrong, and the link can only
  // lose. Asked again, once a round, until answered or out of asks.
  for (const auto& [delay, tally] : tallies_.byDelay()) {
    if (delay >= lo || delays.size() == parallel) break;
    if (tallies_.dead(delay) && askable(delay)) delays.push_back(delay);
  }
  const std::optional<unsigned> upper = tallies_.bound();
  const std::optional<unsigned> doubtful =
      tallies_.doubtful([this](unsigned delay) { return askable(delay); });
  if (doubtful && delays.size() < parallel) delays.push_back(*doubtful);
  if (delays.size() < parallel) {
    const std::size_t free = parallel - delays.size();
    if (doubtful || upper) {
      split(lo, doubtful ? *doubtful : *upper, free, delays);
    } else {
      grow(free, delays);
    }
  }
  if (doubtful) {
    // What is left of the round confirms the doubtful loss, all at once.
    const check::LifetimeTally& tally = tallies_.byDelay().at(*doubtful);
    const int wanted = std::min(kLossesToBound - tally.lost, kMaxAsks - tally.asked);
    for (int more = 1; more < wanted && delays.size() < parallel; ++more) {
      delays.push_back(*doubtful);
    }
  }
  std::sort(delays.begin(), delays.end());
  return delays;
}

void RoundsSearch::record(const std::vector<unsigned>& delays,
                          const std::vector<std::optional<bool>>& answers) {
  for (std::size_t i = 0; i < delays.size(); ++i) {
    check::LifetimeTally& tally = tallies_[delays[i]];
    ++tally.asked;
    if (i >= answers.size() || !answers[i]) continue;
    ++(*answers[i] ? tally.answered : tally.lost);
  }
  if (!delays.empty()) {
    waited_ = std::min(budget_, waited_ + *std::max_element(delays.begin(), delays.end()));
  }
}

bool RoundsSearch::done() const { return nextRound(max_).empty(); }

BindingLifetime RoundsSearch::result() const { return tallies_.result(); }

}  // namespace bench
