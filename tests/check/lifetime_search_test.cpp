#include "check/lifetime_search.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using check::LifetimeSearch;

struct Outcome {
  check::BindingLifetime lifetime;
  int rounds = 0;
  unsigned longestWait = 0;  // the sum of each round's longest delay: the search's time
};

// A NAT that keeps a mapping for lifetimeS: an answer after d seconds gets
// through while d < lifetimeS.
Outcome searchAgainst(unsigned lifetimeS, unsigned maxS) {
  LifetimeSearch search(maxS);
  Outcome outcome;
  while (!search.done() && outcome.rounds < 50) {
    const std::vector<unsigned> delays = search.nextRound(4);
    if (delays.empty()) break;
    EXPECT_LE(delays.size(), 4u);
    ++outcome.rounds;
    // The round ends at the first delay that fails.
    unsigned waited = 0;
    for (const unsigned delay : delays) {
      EXPECT_GE(delay, 1u);
      EXPECT_LE(delay, maxS);
      waited = delay;
      search.record(delay, delay < lifetimeS);
      if (delay >= lifetimeS) break;
    }
    outcome.longestWait += waited;
  }
  outcome.lifetime = search.result();
  return outcome;
}

TEST(CheckLifetimeSearch, BracketsTheLifetimeToOneSecond) {
  struct Case {
    unsigned lifetime;
    unsigned max;
  };
  for (const Case c : {Case{1, 120}, Case{2, 120}, Case{3, 6}, Case{8, 120}, Case{30, 120},
                       Case{59, 120}, Case{120, 120}, Case{300, 600}, Case{600, 600}}) {
    const Outcome outcome = searchAgainst(c.lifetime, c.max);
    ASSERT_TRUE(outcome.lifetime.atMostS) << c.lifetime;
    EXPECT_LT(outcome.lifetime.atLeastS, c.lifetime) << c.lifetime;
    EXPECT_GE(*outcome.lifetime.atMostS, c.lifetime) << c.lifetime;
    EXPECT_EQ(*outcome.lifetime.atMostS - outcome.lifetime.atLeastS, 1) << c.lifetime;
  }
}

// Behind a NAT that forgets after 8 s, two rounds of at most 10 s and 8 s.
TEST(CheckLifetimeSearch, AnEightSecondNatTakesTwoShortRounds) {
  const Outcome outcome = searchAgainst(8, 120);
  EXPECT_EQ(outcome.rounds, 2);
  EXPECT_EQ(outcome.longestWait, 18u);
  EXPECT_EQ(outcome.lifetime.atLeastS, 7);
  EXPECT_EQ(outcome.lifetime.atMostS, 8);
}

TEST(CheckLifetimeSearch, OutlivingTheLongestDelayLeavesNoUpperBound) {
  const Outcome outcome = searchAgainst(1000, 90);
  EXPECT_EQ(outcome.lifetime.atLeastS, 90);
  EXPECT_FALSE(outcome.lifetime.atMostS);
  LifetimeSearch tiny(1);
  EXPECT_EQ(tiny.nextRound(4), std::vector<unsigned>{1});
}

// A lost answer reads as a short lifetime until a longer delay gets
// through; then the search widens again instead of keeping a false bound.
TEST(CheckLifetimeSearch, AnAnswerBeyondAFailureUndoesIt) {
  LifetimeSearch search(120);
  search.record(5, false);
  EXPECT_EQ(search.nextRound(4), (std::vector<unsigned>{1, 2, 3, 4}));
  search.record(10, true);
  EXPECT_FALSE(search.result().atMostS);
  EXPECT_EQ(search.result().atLeastS, 10);
  EXPECT_EQ(search.nextRound(4), (std::vector<unsigned>{16, 25, 38, 58}));
  search.record(20, false);
  search.record(30, false);  // beyond the first failure: changes nothing
  EXPECT_EQ(search.result().atMostS, 20);
  EXPECT_EQ(search.nextRound(4), (std::vector<unsigned>{12, 14, 16, 18}));
}

}  // namespace
