#pragma once
// Runs the binding-lifetime search over the network.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/lifetime/lifetime_result.h"
#include "probe/ip_address.h"

namespace check {

// Sockets asking for delayed answers at once: the server keeps only a few
// pending answers a source, and behind a NAT all of ours share one source.
inline constexpr std::size_t kParallelDelays = 4;

// An answer this much before its delay is due cannot be the server's
// delayed answer: something answered at once.
inline constexpr double kEarlyMarginS = 0.2;

// One round: each delay on its own socket, a resent request on a fresh one.
// Every delay runs to its answer or its end, a lost one too.
std::vector<DelayResult> runDelayRound(const probe::Endpoint& server,
                                       const std::vector<unsigned>& delays, double timeoutS);

// Round after round until the search is done; `progress` sees each round
// start and end. Empty when the server acknowledged no request at all.
struct LifetimeSettings {
  unsigned maxDelayS = 120;
  double timeoutS = 1;  // for each acknowledgement, and past each delay
  std::function<void(const LifetimeRound&)> progress;
};

std::optional<BindingLifetime> runLifetime(const probe::Endpoint& server,
                                           const LifetimeSettings& settings);

}  // namespace check
