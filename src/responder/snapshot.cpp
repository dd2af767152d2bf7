#include "responder/snapshot.h"

namespace responder {

bool Snapshot::operator==(const Snapshot& other) const {
  return counters.answered == other.counters.answered &&
         counters.ignored == other.counters.ignored && counters.limited == other.counters.limited &&
         evictions == other.evictions && unsent == other.unsent;
}

Snapshot takeSnapshot(const DatagramHandler& handler, std::uint64_t unsent) {
  Snapshot snapshot;
  snapshot.counters = handler.counters();
  snapshot.evictions = handler.limiter().sources().lossyEvictions();
  snapshot.unsent = unsent;
  return snapshot;
}

std::string describe(const Snapshot& snapshot) {
  std::string text = "answered " + std::to_string(snapshot.counters.answered) + ", ignored " +
                     std::to_string(snapshot.counters.ignored) + ", limited " +
                     std::to_string(snapshot.counters.limited);
  if (snapshot.unsent != 0) text += " (" + std::to_string(snapshot.unsent) + " replies not sent)";
  return text;
}

}  // namespace responder
