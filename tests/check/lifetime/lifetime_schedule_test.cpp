#include "check/lifetime/lifetime_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <vector>

namespace {

using check::LifetimeAsk;
using check::LifetimeSchedule;

constexpr double kWaitS = 1;  // how long after its due time a loss is known

// What the link does to the answers of one delay, ask after ask: 'l' the
// answer lost on the way, 'u' the request never acknowledged, anything else
// (or past the end) as the NAT has it.
using LossScript = std::map<unsigned, std::string>;

struct Outcome {
  check::BindingLifetime lifetime;
  double seconds = 0;  // when the search was done, in virtual time
  std::size_t mostInFlight = 0;
  std::vector<unsigned> firstAsks;
  double latestEndS = 0;  // the latest any request started would have ended
};

// A NAT that keeps a mapping for lifetimeS: an answer after d seconds gets
// through while d < lifetimeS, unless the script loses it. Time is virtual:
// each outcome comes when a real one would, the search sees them in order.
Outcome searchAgainst(unsigned lifetimeS, unsigned maxS, const LossScript& losses = {},
                      std::size_t places = 8, std::optional<unsigned> budgetS = std::nullopt) {
  LifetimeSchedule search(maxS, budgetS.value_or(LifetimeSchedule::budgetS(maxS)), places);
  struct Due {
    double atS;
    std::uint32_t id;
    std::optional<bool> answered;
    bool operator>(const Due& other) const { return atS > other.atS; }
  };
  std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
  std::set<std::uint32_t> flying;
  std::map<unsigned, std::size_t> asked;
  Outcome outcome;
  double now = 0;
  const auto launch = [&] {
    for (const LifetimeAsk& ask : search.start(now)) {
      EXPECT_GE(ask.delayS, 1u);
      EXPECT_LE(ask.delayS, maxS);
      if (now == 0) outcome.firstAsks.push_back(ask.delayS);
      const std::size_t index = asked[ask.delayS]++;
      const auto script = losses.find(ask.delayS);
      const char harm =
          script != losses.end() && index < script->second.size() ? script->second[index] : ' ';
      outcome.latestEndS = std::max(outcome.latestEndS, now + ask.delayS);
      flying.insert(ask.id);
      if (harm == 'u') {
        due.push({now + kWaitS, ask.id, std::nullopt});
      } else if (harm != 'l' && ask.delayS < lifetimeS) {
        due.push({now + ask.delayS, ask.id, true});
      } else {
        due.push({now + ask.delayS + kWaitS, ask.id, false});
      }
    }
    outcome.mostInFlight = std::max(outcome.mostInFlight, flying.size());
  };
  launch();
  for (int events = 0; !search.done() && !due.empty() && events < 5000; ++events) {
    const Due next = due.top();
    due.pop();
    if (flying.erase(next.id) == 0) continue;  // abandoned: its outcome is not waited for
    now = next.atS;
    search.record(next.id, next.answered);
    for (const std::uint32_t id : search.abandon()) EXPECT_EQ(flying.erase(id), 1u) << id;
    launch();
  }
  EXPECT_TRUE(search.done());
  EXPECT_TRUE(flying.empty());
  outcome.seconds = now;
  outcome.lifetime = search.result();
  return outcome;
}

TEST(CheckLifetimeSchedule, BracketsTheLifetimeToOneSecondWithinItsPlaces) {
  struct Case {
    unsigned lifetime;
    unsigned max;
    std::size_t places;
  };
  for (const Case c : {Case{1, 120, 8}, Case{2, 120, 8}, Case{3, 6, 8}, Case{8, 120, 8},
                       Case{8, 120, 1}, Case{30, 120, 8}, Case{59, 120, 4}, Case{120, 120, 8},
                       Case{300, 600, 8}, Case{600, 600, 16}}) {
    const Outcome outcome = searchAgainst(c.lifetime, c.max, {}, c.places);
    ASSERT_TRUE(outcome.lifetime.atMostS) << c.lifetime;
    EXPECT_LT(outcome.lifetime.atLeastS, c.lifetime) << c.lifetime;
    EXPECT_GE(*outcome.lifetime.atMostS, c.lifetime) << c.lifetime;
    EXPECT_EQ(*outcome.lifetime.atMostS - outcome.lifetime.atLeastS, 1) << c.lifetime;
    EXPECT_FALSE(outcome.lifetime.uncertain) << c.lifetime;
    EXPECT_LE(outcome.mostInFlight, c.places) << c.lifetime;
  }
}

// Behind a NAT that forgets after 8 s: half the places reach out, the rest
// split what they span; as the answers come the places are filled again,
// and the search ends when 8 has been lost often enough, not after rounds
// of 20, 10, 9 and 8 s (47 s and more).
TEST(CheckLifetimeSchedule, AnEightSecondNatIsBracketedWithoutWaitingForRounds) {
  const Outcome outcome = searchAgainst(8, 120);
  EXPECT_EQ(outcome.firstAsks, (std::vector<unsigned>{2, 5, 10, 20, 15, 7, 12, 17}));
  EXPECT_EQ(outcome.lifetime.atLeastS, 7);
  EXPECT_EQ(outcome.lifetime.atMostS, 8);
  EXPECT_LE(outcome.seconds, 30);
}

TEST(CheckLifetimeSchedule, OutlivingTheLongestDelayLeavesNoUpperBound) {
  const Outcome outcome = searchAgainst(1000, 90);
  EXPECT_EQ(outcome.lifetime.atLeastS, 90);
  EXPECT_FALSE(outcome.lifetime.atMostS);
  const Outcome tiny = searchAgainst(1000, 1);
  EXPECT_EQ(tiny.firstAsks, std::vector<unsigned>{1});
  EXPECT_EQ(tiny.lifetime.atLeastS, 1);
}

// A budget the run's plan gives (-t): no request begun that would end past
// it, and what the search learned by then is its result, never a bound
// from losses it had no time to confirm.
TEST(CheckLifetimeSchedule, AFittedBudgetEndsTheSearchWithinIt) {
  struct Case {
    unsigned lifetime;
    unsigned max;
    unsigned budget;
  };
  for (const Case c : {Case{30, 49, 49}, Case{8, 49, 49}, Case{200, 45, 45}, Case{30, 20, 30}}) {
    const Outcome outcome = searchAgainst(c.lifetime, c.max, {}, 8, c.budget);
    EXPECT_LE(outcome.latestEndS, c.budget) << c.lifetime;
    EXPECT_LT(outcome.lifetime.atLeastS, c.lifetime) << c.lifetime;
    EXPECT_GE(outcome.lifetime.atMostS.value_or(c.lifetime), c.lifetime) << c.lifetime;
    EXPECT_FALSE(outcome.lifetime.uncertain) << c.lifetime;
  }
  // An 8 s NAT is bracketed well within 49 s; a 30 s one is at least
  // approached from below.
  const Outcome eight = searchAgainst(8, 49, {}, 8, 49);
  EXPECT_EQ(eight.lifetime.atMostS, 8);
  EXPECT_GE(searchAgainst(30, 49, {}, 8, 49).lifetime.atLeastS, 20);
}

// Scripted losses on the way: what the search concludes from them.
TEST(CheckLifetimeSchedule, LossesOnTheWayAreAskedAgainBeforeTheyNarrowTheRange) {
  struct Case {
    const char* what;
    unsigned lifetime;
    LossScript losses;
    check::BindingLifetime found;
  };
  const std::string always(LifetimeSchedule::kMaxAsks, 'l');
  const std::string belowBound(LifetimeSchedule::kLossesToBound - 1, 'l');
  const std::string toBound(LifetimeSchedule::kLossesToBound, 'l');
  const Case cases[] = {
      {"one loss below longer answers", 30, {{5, "l"}}, {29, 30, false}},
      {"one loss just below the lifetime", 8, {{7, "l"}}, {7, 8, false}},
      {"losses one short of a bound", 8, {{6, belowBound}}, {7, 8, false}},
      {"requests never acknowledged", 8, {{8, "uu"}, {7, "u"}}, {7, 8, false}},
      // Lost every time below an answer: said, with the range around it.
      {"a delay lost every time below answers", 30, {{10, always}}, {7, 30, true}},
      // As many losses as make a bound, and nothing above to contradict
      // them: as much as the search can tell from the link.
      {"losses enough for a bound", 8, {{7, toBound}}, {6, 7, false}},
  };
  for (const Case& c : cases) {
    const Outcome outcome = searchAgainst(c.lifetime, 120, c.losses);
    EXPECT_EQ(outcome.lifetime.atLeastS, c.found.atLeastS) << c.what;
    EXPECT_EQ(outcome.lifetime.atMostS, c.found.atMostS) << c.what;
    EXPECT_EQ(outcome.lifetime.uncertain, c.found.uncertain) << c.what;
  }
}

// Which requests in flight are given up, from what came meanwhile.
TEST(CheckLifetimeSchedule, OnlyRequestsThatCanNoLongerChangeTheRangeAreAbandoned) {
  LifetimeSchedule search(120, LifetimeSchedule::budgetS(120), 8);
  std::map<unsigned, std::uint32_t> ids;
  for (const LifetimeAsk& ask : search.start(0)) ids.emplace(ask.delayS, ask.id);
  ASSERT_TRUE(ids.contains(5) && ids.contains(7) && ids.contains(10));
  // 5 lost, then 7 answered: 5 contradicts 7 and stays; 2 answered or not
  // proves nothing beyond 7.
  search.record(ids[5], false);
  search.record(ids[7], true);
  const std::vector<std::uint32_t> gone = search.abandon();
  EXPECT_EQ(gone, std::vector<std::uint32_t>{ids[2]});
  // Outcomes of abandoned or unknown requests change nothing.
  search.record(ids[2], false);
  search.record(9999, false);
  EXPECT_EQ(search.result().atLeastS, 7);
  EXPECT_FALSE(search.result().uncertain);
  // The contradiction is asked again at once.
  std::vector<unsigned> next;
  for (const LifetimeAsk& ask : search.start(7)) next.push_back(ask.delayS);
  EXPECT_NE(std::find(next.begin(), next.end(), 5u), next.end());
}

// A bound confirmed: every request at or past it is given up at once.
TEST(CheckLifetimeSchedule, ABoundEndsTheRequestsBeyondIt) {
  LifetimeSchedule search(120, LifetimeSchedule::budgetS(120), 8);
  std::vector<LifetimeAsk> first = search.start(0);
  std::map<unsigned, std::uint32_t> ids;
  for (const LifetimeAsk& ask : first) ids.emplace(ask.delayS, ask.id);
  search.record(ids[2], true);
  search.record(ids[5], true);
  search.record(ids[7], true);
  search.record(ids[10], false);
  // 10 lost: asked again until it bounds, the split below it beside.
  for (double now = 11; !search.result().atMostS && now < 100; now += 11) {
    for (const LifetimeAsk& ask : search.start(now)) {
      if (ask.delayS == 10) search.record(ask.id, false);
    }
  }
  ASSERT_EQ(search.result().atMostS, 10);
  const std::vector<std::uint32_t> gone = search.abandon();
  for (const unsigned beyond : {12u, 15u, 17u, 20u}) {
    EXPECT_NE(std::find(gone.begin(), gone.end(), ids[beyond]), gone.end()) << beyond;
  }
}

// No request starts that would end past the budget, however the answers
// go; on a clean link the search ends far within it.
TEST(CheckLifetimeSchedule, TheBudgetBoundsTheWait) {
  for (const unsigned max : {12u, 120u, 600u}) {
    double clean = 0;
    for (unsigned lifetime = 1; lifetime <= max + 1; lifetime += max / 12) {
      clean = std::max(clean, searchAgainst(lifetime, max).seconds);
      // Every answer of the first three asks lost.
      LossScript lossy;
      for (unsigned delay = 1; delay <= max; ++delay) lossy[delay] = "lll";
      EXPECT_LE(searchAgainst(lifetime, max, lossy).latestEndS, LifetimeSchedule::budgetS(max))
          << max << " " << lifetime;
    }
    EXPECT_LT(clean, LifetimeSchedule::budgetS(max)) << max;
  }
}

}  // namespace

// Places the server may still hold for requests never acknowledged are not
// handed out again: a request there would find no room and go unanswered.
TEST(CheckLifetimeSchedule, PlacesHeldAtTheServerAreNotUsed) {
  LifetimeSchedule search(120, LifetimeSchedule::budgetS(120), 8);
  const std::vector<LifetimeAsk> first = search.start(0, 6);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(search.start(0, 0).size(), 6u);
  EXPECT_TRUE(search.start(1, 0).empty());
}
