// The binding-lifetime search simulated against a NAT of a known lifetime
// across a link that loses a share of the packets each way: the rounds
// search (each round waits for its longest delay) beside the one that
// decides as answers come. Per search: how often the range is wrong (sure
// of itself and missing the lifetime), how often it says uncertain, and how
// long it takes. Virtual time: thousands of searches in a second.
//
//   dorodurur_lifetime_sim [runs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "check/lifetime/lifetime_schedule.h"
#include "rounds_search.h"

namespace {

constexpr double kWaitS = 1;  // the check's -W
constexpr int kRequestTries = 3;
constexpr unsigned kMaxS = 120;

struct Link {
  unsigned lifetimeS;
  double loss;  // each way
  std::mt19937_64* random;

  bool through() const { return std::bernoulli_distribution(1 - loss)(*random); }
};

// One delay request from its start: when its outcome is known and what it
// is. Each try from a fresh socket, acknowledged when both the request and
// its receipt got through; the answer comes while the mapping lives.
// A try never acknowledged may still hold a place at the server until its
// delay ends (its receipt may be what was lost): from its start to then.
struct Held {
  double fromS;
  double untilS;
};

struct Outcome {
  double afterS;
  std::optional<bool> answered;
  std::vector<Held> held;
};

Outcome ask(const Link& link, unsigned delayS) {
  Outcome outcome{0, std::nullopt, {}};
  double& at = outcome.afterS;
  for (int tries = 0; tries < kRequestTries; ++tries) {
    const bool request = link.through();
    const bool receipt = link.through();
    if (request && receipt) {
      outcome.answered = delayS < link.lifetimeS && link.through();
      at += delayS + (*outcome.answered ? 0 : kWaitS);
      return outcome;
    }
    outcome.held.push_back({at, at + delayS});
    at += kWaitS;
  }
  return outcome;
}

struct Run {
  check::BindingLifetime range;
  double seconds = 0;
};

Run rounds(const Link& link) {
  bench::RoundsSearch search(kMaxS);
  Run run;
  while (!search.done()) {
    const std::vector<unsigned> delays = search.nextRound(4);
    std::vector<std::optional<bool>> answers;
    double longest = 0;
    for (const unsigned delay : delays) {
      const Outcome outcome = ask(link, delay);
      answers.push_back(outcome.answered);
      longest = std::max(longest, outcome.afterS);
    }
    run.seconds += longest;
    search.record(delays, answers);
  }
  run.range = search.result();
  return run;
}

Run events(const Link& link, std::size_t places) {
  check::LifetimeSchedule search(kMaxS, check::LifetimeSchedule::budgetS(kMaxS), places);
  struct Due {
    double atS;
    std::uint32_t id;
    std::optional<bool> answered;
    bool operator>(const Due& other) const { return atS > other.atS; }
  };
  std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
  Run run;
  double now = 0;
  std::vector<Held> held;
  const auto launch = [&] {
    std::erase_if(held, [&](const Held& each) { return each.untilS <= now; });
    const auto holding = static_cast<std::size_t>(std::count_if(
        held.begin(), held.end(), [&](const Held& each) { return each.fromS <= now; }));
    for (const check::LifetimeAsk& each : search.start(now, holding)) {
      const Outcome outcome = ask(link, each.delayS);
      due.push({now + outcome.afterS, each.id, outcome.answered});
      for (const Held& place : outcome.held)
        held.push_back({now + place.fromS, now + place.untilS});
    }
  };
  launch();
  // Abandoned requests stay queued; the search ignores their outcome, and
  // the run's time is when it was done, not when they would have ended.
  while (!search.done() && !due.empty()) {
    const Due next = due.top();
    due.pop();
    now = next.atS;
    search.record(next.id, next.answered);
    search.abandon();
    launch();
    run.seconds = now;
  }
  run.range = search.result();
  return run;
}

struct Tally {
  int wrong = 0;
  int uncertain = 0;
  std::vector<double> seconds;
};

bool holds(const check::BindingLifetime& range, unsigned lifetimeS) {
  const bool above = range.atLeastS < lifetimeS;
  return above && (!range.atMostS || *range.atMostS >= lifetimeS);
}

void report(const char* search, unsigned lifetimeS, double loss, Tally& tally, int runs) {
  std::sort(tally.seconds.begin(), tally.seconds.end());
  double sum = 0;
  for (const double each : tally.seconds) sum += each;
  const auto at = [&](double share) {
    return tally.seconds[std::min(tally.seconds.size() - 1,
                                  static_cast<std::size_t>(share * tally.seconds.size()))];
  };
  std::printf(
      "%-10s %4u s %4.0f%%  wrong %6.3f%%  uncertain %6.2f%%  time mean %6.1f s  median "
      "%6.1f  p95 %6.1f  max %6.1f\n",
      search, lifetimeS, loss * 100, 100.0 * tally.wrong / runs, 100.0 * tally.uncertain / runs,
      sum / runs, at(0.5), at(0.95), tally.seconds.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  std::mt19937_64 random(20261217);
  struct Search {
    const char* name;
    std::function<Run(const Link&)> run;
  };
  const Search searches[] = {
      {"rounds", rounds},
      {"events-8", [](const Link& link) { return events(link, 8); }},
      {"events-16", [](const Link& link) { return events(link, 16); }},
  };
  for (const double loss : {0.0, 0.1, 0.2}) {
    for (const unsigned lifetime : {8u, 30u, 59u, 200u}) {
      for (const Search& search : searches) {
        Tally tally;
        for (int i = 0; i < runs; ++i) {
          const Run run = search.run({lifetime, loss, &random});
          if (run.range.uncertain) {
            ++tally.uncertain;
          } else if (!holds(run.range, lifetime)) {
            ++tally.wrong;
          }
          tally.seconds.push_back(run.seconds);
        }
        report(search.name, lifetime, loss, tally, runs);
      }
    }
  }
}
