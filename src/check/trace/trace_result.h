#pragma once
// What --trace found: the probe sent with TTL 1, 2, ..., each hop named by
// what came back for its TTL.

#include <optional>
#include <string_view>
#include <vector>

#include "probe/ip_address.h"

namespace check {

// kTimeExceeded: a router on the way, its TTL run out. kAnswered, kRefused:
// the server itself. kRejected, kProhibited, kUnreachable: a router stops the
// probe there (ICMP port unreachable, administratively prohibited, host or
// network unreachable). kSilent: nothing came within the wait.
enum class HopOutcome {
  kTimeExceeded,
  kAnswered,
  kRefused,
  kRejected,
  kProhibited,
  kUnreachable,
  kSilent
};

struct Hop {
  int ttl = 0;
  // Who answered at this TTL; empty for a silent hop, or a report whose
  // sender the system did not name.
  std::optional<probe::IpAddress> address;
  std::optional<double> rttMs;  // from the send to what came; empty for a silent hop
  HopOutcome outcome = HopOutcome::kSilent;
};

inline constexpr int kMaxHops = 30;

struct Trace {
  // By TTL from 1, up to the first hop that ends the path (see endsTrace)
  // or kMaxHops.
  std::vector<Hop> hops;
};

// The server answered or refused, or a router stopped the probe: no higher
// TTL gets further.
bool endsTrace(HopOutcome outcome);
// Whether the probes reached the server.
bool reachedServer(const Trace& trace);

std::string_view hopOutcomeName(HopOutcome outcome);

}  // namespace check
