#pragma once
// --trace over the network, and what it teaches beyond the hops.

#include <vector>

#include "check/report.h"
#include "check/trace.h"
#include "probe/ip_address.h"

namespace check {

// TTLs sent at once, each from a socket of its own: a path of a dozen hops
// takes three waits at most, and the server, which answers every probe with
// a TTL past it, sees at most this many of them.
inline constexpr int kHopsInFlight = 5;

// The probe with TTL 1, 2, ... up to kMaxHops, kHopsInFlight at a time, each
// waiting up to waitS, until a hop ends the path. Throws ESocketError or
// ECannotAllocateSocket when this machine fails.
Trace traceRoute(const probe::Endpoint& server, double waitS);

// Where the probes stop, when they did not reach the server.
std::vector<Finding> traceFindings(const Report& report);

}  // namespace check
