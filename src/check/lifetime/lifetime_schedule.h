#pragma once
// How long a NAT keeps an idle mapping, searched with requests in flight at
// once and decided as their outcomes come: each delayed answer, or its loss,
// is recorded when it happens and the places it frees are filled then, so no
// request waits for the longest delay of a batch. A request whose outcome can
// no longer change the range is abandoned, its place freed.
//
// The rules under loss are LifetimeTallies'. A delay lost below an answered
// longer one contradicts it and is asked again; lost kLossesToBound times all
// the same, the result is uncertain.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "check/lifetime/lifetime_result.h"
#include "check/lifetime/lifetime_tallies.h"

namespace check {

struct LifetimeAsk {
  std::uint32_t id = 0;
  unsigned delayS = 0;
};

class LifetimeSchedule {
 public:
  static constexpr int kMaxAsks = LifetimeTallies::kMaxAsks;
  static constexpr int kLossesToBound = LifetimeTallies::kLossesToBound;

  // Delays from 1 to maxDelayS whole seconds; at most `places` requests in
  // flight at once (the server keeps that many delayed answers a source);
  // no request begun that would end past budgetS (at most budgetS(maxDelayS)).
  LifetimeSchedule(unsigned maxDelayS, unsigned budgetS, std::size_t places);

  // The requests to start at nowS (seconds since the search began), as many
  // as there are free places and delays worth asking; none that would end
  // past the budget. heldAtServer: places the server may still hold for
  // requests sent but never acknowledged (their receipt may be what was
  // lost), which a new request would not find free.
  std::vector<LifetimeAsk> start(double nowS, std::size_t heldAtServer = 0);

  // What came of a request: answered (the mapping lived that long), lost, or
  // nothing known (never acknowledged, or answered early). Unknown ids (an
  // abandoned request's) are ignored.
  void record(std::uint32_t id, std::optional<bool> answered);

  // The requests in flight that can no longer change the range: their places
  // are free again and their outcomes will be ignored.
  std::vector<std::uint32_t> abandon();

  // Nothing in flight, and nothing left to ask within the asks and budget.
  bool done() const;

  BindingLifetime result() const;

  // Seconds from the start after which no request is begun that would end
  // later, unless the run's plan gives less: the help's figures for the
  // search's length come from it.
  static unsigned budgetS(unsigned maxDelayS);

 private:
  bool askable(unsigned delayS, double nowS) const;
  bool moot(unsigned delayS) const;
  std::vector<unsigned> wanted(double nowS, std::size_t free) const;
  void split(unsigned low, unsigned high, double nowS, std::size_t free,
             std::vector<unsigned>& delays) const;

  unsigned max_;
  std::size_t places_;
  unsigned budget_;
  double now_ = 0;
  std::uint32_t nextId_ = 1;
  LifetimeTallies tallies_;
  std::map<std::uint32_t, unsigned> inFlight_;  // id -> delay
};

}  // namespace check
