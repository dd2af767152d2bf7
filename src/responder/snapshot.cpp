#include "responder/snapshot.h"

#include <algorithm>

namespace responder {

bool Snapshot::operator==(const Snapshot& other) const {
  return evictions == other.evictions &&
         std::all_of(kCounterFields.begin(), kCounterFields.end(), [&](const CounterField& field) {
           return counters.*field.value == other.counters.*field.value;
         });
}

Snapshot takeSnapshot(const DatagramHandler& handler) {
  Snapshot snapshot;
  snapshot.counters = handler.counters();
  snapshot.evictions = handler.limiter().sources().lossyEvictions();
  return snapshot;
}

std::string describe(const Snapshot& snapshot) { return summaryText(snapshot.counters); }

}  // namespace responder
