#pragma once
// Runs the binding-lifetime search over the network.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/report.h"
#include "net/endpoint.h"

namespace check {

// Sockets asking for delayed answers at once: the server keeps only a few
// pending answers a source, and behind a NAT all of ours share one source.
inline constexpr std::size_t kParallelDelays = 4;

// One round: each delay on its own socket. For each delay, whether its answer
// came; empty where the server never acknowledged the request (after a few
// tries), so that nothing is known. Stops as soon as a delay fails, since
// longer ones would then fail too.
std::vector<std::optional<bool>> runDelayRound(const net::Endpoint& server,
                                               const std::vector<unsigned>& delays,
                                               double timeoutS);

// A round of the search as it starts (results empty) and as it ends.
struct LifetimeRound {
  int number = 0;  // from 1
  std::vector<unsigned> delays;
  std::vector<std::optional<bool>> results;
  BindingLifetime soFar;  // at most: empty while nothing has failed
};

// Round after round until the search is done; `progress` sees each round
// start and end. Empty when the server acknowledged no request at all.
std::optional<BindingLifetime> findBindingLifetime(
    const net::Endpoint& server, unsigned maxDelayS, double timeoutS,
    const std::function<void(const LifetimeRound&)>& progress);

}  // namespace check
