#pragma once
// Runs the binding-lifetime search over the network.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/report.h"
#include "probe/ip_address.h"

namespace check {

// Sockets asking for delayed answers at once: the server keeps only a few
// pending answers a source, and behind a NAT all of ours share one source.
inline constexpr std::size_t kParallelDelays = 4;

// An answer this much before its delay is due cannot be the server's
// delayed answer: something answered at once.
inline constexpr double kEarlyMarginS = 0.2;

struct DelayResult {
  // Whether the answer came; empty where nothing is known: the server never
  // acknowledged the request (after a few tries), or answered early.
  std::optional<bool> answered;
  std::optional<double> earlyAfterS;  // an early answer: when, after its request
};

// One round: each delay on its own socket, a resent request on a fresh one.
// Every delay runs to its answer or its end, a lost one too.
std::vector<DelayResult> runDelayRound(const probe::Endpoint& server,
                                       const std::vector<unsigned>& delays, double timeoutS);

// A round of the search as it starts (results empty) and as it ends.
struct LifetimeRound {
  int number = 0;  // from 1
  std::vector<unsigned> delays;
  std::vector<DelayResult> results;
  BindingLifetime soFar;  // at most: empty while nothing has failed
};

// Round after round until the search is done; `progress` sees each round
// start and end. Empty when the server acknowledged no request at all.
std::optional<BindingLifetime> findBindingLifetime(
    const probe::Endpoint& server, unsigned maxDelayS, double timeoutS,
    const std::function<void(const LifetimeRound&)>& progress);

}  // namespace check
