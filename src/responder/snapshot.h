#pragma once
// What the responder has counted, taken at one moment between two rounds of
// serving: for the log, the service manager's status and the metrics.

#include <cstdint>
#include <string>

#include "responder/counters.h"
#include "responder/datagram_handler.h"

namespace responder {

struct Snapshot {
  Counters counters;
  std::uint64_t evictions = 0;  // sources forgotten before their bucket refilled

  bool operator==(const Snapshot& other) const;
};

Snapshot takeSnapshot(const DatagramHandler& handler);

// The summary line of the counters: "answered 12, ignored 3, limited 0", ...
std::string describe(const Snapshot& snapshot);

}  // namespace responder
