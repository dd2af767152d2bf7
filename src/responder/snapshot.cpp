/*
 * Copies the handler's counters into a snapshot and turns one into the summary line.
 */
#include "responder/snapshot.h"

#include "responder/log.h"

namespace responder {

Counters takeSnapshot(const DatagramHandler& handler) {
  Counters snapshot = handler.counters();
  // Source evictions and dropped log lines are not held in the handler's counters, so they are
  // filled in here.
  snapshot.sourceEvictions = handler.limiter().sources().lossyEvictions();
  snapshot.logLinesDropped = droppedLogLines();
  return snapshot;
}

std::string describe(const Counters& snapshot) { return summaryText(snapshot); }

}  // namespace responder
