#pragma once
// How long a NAT keeps an idle mapping, narrowed down round by round: each
// round asks the server for answers after several delays at once, on
// separate sockets (so separate mappings), and what came back bounds the
// lifetime from both sides.
//
// A lossy link makes a lost answer weak evidence: the mapping may have died,
// or the answer was dropped on the way. An answer is proof (no link makes
// one up), so the lower bound is the longest delay answered; the upper bound
// is a delay lost kLossesToBound times and never answered. A delay lost
// below an answered longer one contradicts it and is asked again; lost
// kLossesToBound times all the same, the result is uncertain.

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

namespace check {

struct BindingLifetime {
  double atLeastS = 0;
  std::optional<double> atMostS;  // empty: the mapping outlived the longest delay tried
  // Answers contradicted each other after they were asked again (a delay
  // lost every time below one answered): the range spans the contradiction.
  bool uncertain = false;
};

struct DelayResult {
  // Whether the answer came; empty where nothing is known: the server never
  // acknowledged the request (after a few tries), or answered early.
  std::optional<bool> answered;
  std::optional<double> earlyAfterS;  // an early answer: when, after its request
};

// A round of the search as it starts (results empty) and as it ends.
struct LifetimeRound {
  int number = 0;  // from 1
  std::vector<unsigned> delays;
  std::vector<DelayResult> results;
  BindingLifetime soFar;  // at most: empty while nothing has failed
};

class LifetimeSearch {
 public:
  // How often a delay is asked at most, whatever came of it.
  static constexpr int kMaxAsks = 7;
  // The losses, and no answer, that make a delay a bound.
  static constexpr int kLossesToBound = 5;

  // Delays from 1 to maxDelayS whole seconds.
  explicit LifetimeSearch(unsigned maxDelayS);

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
  struct Tally {
    int asked = 0;
    int answered = 0;
    int lost = 0;
  };

  bool askable(unsigned delayS) const;
  bool dead(unsigned delayS) const;       // lost and never answered
  bool bounds(unsigned delayS) const;     // dead, lost often enough to be a bound
  unsigned lived() const;                 // the longest delay answered, 0 if none
  std::optional<unsigned> bound() const;  // the shortest bound above lived()
  void split(unsigned low, unsigned high, std::size_t count, std::vector<unsigned>& delays) const;
  void grow(std::size_t count, std::vector<unsigned>& delays) const;

  unsigned max_;
  unsigned budget_;
  unsigned waited_ = 0;
  std::map<unsigned, Tally> tallies_;
};

}  // namespace check
