#include "check/lifetime/lifetime_result.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using check::LifetimeSearch;

struct Outcome {
  check::BindingLifetime lifetime;
  int rounds = 0;
  unsigned longestWait = 0;  // the sum of each round's longest delay: the search's time
};

// What the link does to the answers of one delay, ask after ask: 'l' the
// answer lost on the way, 'u' the request never acknowledged, anything else
// (or past the end) as the NAT has it.
using LossScript = std::map<unsigned, std::string>;

// A NAT that keeps a mapping for lifetimeS: an answer after d seconds gets
// through while d < lifetimeS, unless the script loses it.
Outcome searchAgainst(unsigned lifetimeS, unsigned maxS, const LossScript& losses = {}) {
  LifetimeSearch search(maxS);
  Outcome outcome;
  std::map<unsigned, std::size_t> asked;
  while (!search.done() && outcome.rounds < 500) {
    const std::vector<unsigned> delays = search.nextRound(4);
    if (delays.empty()) break;
    EXPECT_LE(delays.size(), 4u);
    ++outcome.rounds;
    std::vector<std::optional<bool>> answers;
    for (const unsigned delay : delays) {
      EXPECT_GE(delay, 1u);
      EXPECT_LE(delay, maxS);
      const std::size_t ask = asked[delay]++;
      const auto script = losses.find(delay);
      const char harm =
          script != losses.end() && ask < script->second.size() ? script->second[ask] : ' ';
      if (harm == 'u') {
        answers.emplace_back();
      } else {
        answers.emplace_back(harm != 'l' && delay < lifetimeS);
      }
    }
    outcome.longestWait += delays.back();
    search.record(delays, answers);
  }
  EXPECT_TRUE(search.done());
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
    EXPECT_FALSE(outcome.lifetime.uncertain) << c.lifetime;
  }
}

// Behind a NAT that forgets after 8 s: 2 5 10 20; 6 7 9 and 10 again; 8 and
// 9 three times more; 8 until it has been lost often enough to be the bound.
TEST(CheckLifetimeSearch, AnEightSecondNatTakesFourShortRounds) {
  LifetimeSearch search(120);
  EXPECT_EQ(search.nextRound(4), (std::vector<unsigned>{2, 5, 10, 20}));
  search.record({2, 5, 10, 20}, {true, true, false, false});
  // 10 is lost once: asked again while the search goes on below it.
  EXPECT_EQ(search.nextRound(4), (std::vector<unsigned>{6, 7, 9, 10}));
  const Outcome outcome = searchAgainst(8, 120);
  EXPECT_EQ(outcome.rounds, 4);
  EXPECT_EQ(outcome.longestWait, 20u + 10 + 9 + 8);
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

// Scripted losses on the way: what the search concludes from them.
TEST(CheckLifetimeSearch, LossesOnTheWayAreAskedAgainBeforeTheyNarrowTheRange) {
  struct Case {
    const char* what;
    unsigned lifetime;
    LossScript losses;
    check::BindingLifetime found;
  };
  const std::string always(LifetimeSearch::kMaxAsks, 'l');
  const std::string belowBound(LifetimeSearch::kLossesToBound - 1, 'l');
  const std::string toBound(LifetimeSearch::kLossesToBound, 'l');
  const Case cases[] = {
      // The round no longer ends at a loss: 10 and 20 still answer.
      {"one loss below longer answers", 30, {{5, "l"}}, {29, 30, false}},
      // Nothing above answers, yet one loss is no bound.
      {"one loss just below the lifetime", 8, {{7, "l"}}, {7, 8, false}},
      {"losses one short of a bound", 8, {{6, belowBound}}, {7, 8, false}},
      {"requests never acknowledged", 8, {{8, "uu"}, {7, "u"}}, {7, 8, false}},
      // Lost every time below an answer: said, with the range around it.
      {"a delay lost every time below answers", 30, {{10, always}}, {5, 30, true}},
      // As many losses as make a bound, and nothing above to contradict
      // them: as much as the search can tell from the link.
      {"losses enough for a bound", 8, {{7, toBound}}, {6, 7, false}},
      // Lost as often below an answer: still asked, and answered at last.
      {"losses enough for a bound below an answer", 8, {{6, toBound}}, {7, 8, false}},
  };
  for (const Case& c : cases) {
    const Outcome outcome = searchAgainst(c.lifetime, 120, c.losses);
    EXPECT_EQ(outcome.lifetime.atLeastS, c.found.atLeastS) << c.what;
    EXPECT_EQ(outcome.lifetime.atMostS, c.found.atMostS) << c.what;
    EXPECT_EQ(outcome.lifetime.uncertain, c.found.uncertain) << c.what;
  }
}

// Which delays a round asks again, from what earlier rounds brought.
TEST(CheckLifetimeSearch, ContradictionsAreAskedAgain) {
  struct Case {
    const char* what;
    std::vector<unsigned> delays;
    std::vector<std::optional<bool>> answers;
    std::vector<unsigned> next;
  };
  const Case cases[] = {
      // 5 lost below 10 answered: 5 again, with 20 and a split below it.
      {"lost below an answer", {2, 5, 10, 20}, {true, false, true, false}, {5, 13, 17, 20}},
      // The shortest loss above the answers: once in the split below it,
      // then as often as a bound takes.
      {"lost above the answers", {2, 5, 10, 20}, {true, false, false, false}, {3, 4, 5, 5}},
      // Nothing lost: growing from the longest answer.
      {"nothing lost",
       {2, 5, 10, 20},
       {std::nullopt, std::nullopt, true, std::nullopt},
       {16, 25, 38, 58}},
  };
  for (const Case& c : cases) {
    LifetimeSearch search(120);
    search.record(c.delays, c.answers);
    EXPECT_EQ(search.nextRound(4), c.next) << c.what;
  }
}

// No search waits past its budget, however the answers go; on a clean link
// the longest (a lifetime just below MAX) fits with room to spare.
TEST(CheckLifetimeSearch, TheBudgetBoundsTheWait) {
  for (const unsigned max : {12u, 120u, 600u}) {
    unsigned clean = 0;
    for (unsigned lifetime = 1; lifetime <= max + 1; ++lifetime) {
      clean = std::max(clean, searchAgainst(lifetime, max).longestWait);
      // Every answer of the first three asks lost.
      LossScript lossy;
      for (unsigned delay = 1; delay <= max; ++delay) lossy[delay] = "lll";
      EXPECT_LE(searchAgainst(lifetime, max, lossy).longestWait, LifetimeSearch::budgetS(max))
          << max << " " << lifetime;
    }
    EXPECT_LT(clean, LifetimeSearch::budgetS(max)) << max;
  }
}

}  // namespace
