#pragma once
// What the responder has counted, taken at one moment between two rounds of
// serving: for the log, the service manager's status and the metrics.

#include <string>

#include "responder/counters.h"
#include "responder/datagram_handler.h"

namespace responder {

// The handler's counters with those kept elsewhere copied in.
Counters takeSnapshot(const DatagramHandler& handler);

// The summary line of the counters: "answered 12, ignored 3, limited 0", ...
std::string describe(const Counters& snapshot);

}  // namespace responder
