#pragma once
// The binding-lifetime search over the network, its requests in flight at
// once: each on a socket (so a mapping) of its own, each outcome handed to
// the schedule as it comes, a request the schedule gives up closed at once.

#include <cstddef>
#include <functional>
#include <optional>

#include "check/report/report.h"
#include "probe/ip_address.h"

namespace check {

// The delayed answers the responder keeps for one source by default. Behind
// a NAT all of the search's sockets are one source.
inline constexpr std::size_t kDelayPlaces = 8;

// An answer this much before its delay is due cannot be the server's
// delayed answer: something answered at once.
inline constexpr double kEarlyAnswerMarginS = 0.2;

// Tries of a request before it is given up as never acknowledged.
inline constexpr int kRequestTries = 3;

// Seconds past the budget the search may still wait: a request begun at the
// budget's last second with its whole delay, sent kRequestTries times
// before its receipt came, then waited for -W past its delay.
inline double lifetimeTailS(double timeoutS) { return kRequestTries * timeoutS; }

struct LifetimeSearch {
  // Empty when the server acknowledged none of the first requests.
  std::optional<BindingLifetime> lifetime;
  // The server itself refused a request (ICMP port unreachable): nothing
  // listens there, so the search ended at once with what it had.
  bool refused = false;
};

// Until the schedule is done, within budgetS (LifetimeSchedule's) and its
// tail; `progress` sees every start and outcome.
LifetimeSearch searchBindingLifetime(const probe::Endpoint& server, unsigned maxDelayS,
                                     unsigned budgetS, double timeoutS, std::size_t places,
                                     const std::function<void(const LifetimeFlight&)>& progress);

}  // namespace check
