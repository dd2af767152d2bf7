#pragma once
// --trace over the network.

#include "check/trace/trace_result.h"
#include "probe/ip_address.h"

namespace check {

// TTLs sent at once, each from a socket of its own: a path of a dozen hops
// takes three waits at most, and the server, which answers every probe with
// a TTL past it, sees at most this many of them.
inline constexpr int kHopsInFlight = 5;

struct TraceSettings {
  double waitS = 1;  // for each hop's answer
};

// The probe with TTL 1, 2, ... up to kMaxHops, kHopsInFlight at a time, each
// waiting up to waitS, until a hop ends the path. Throws ESocketError or
// ECannotAllocateSocket when this machine fails.
Trace runTrace(const probe::Endpoint& server, const TraceSettings& settings);

}  // namespace check
