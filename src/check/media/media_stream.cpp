/*
 * Counts one direction's packets in one pass over the arrivals, in the order they came, marking
 * each index seen. A second pass over those marks finds the runs of loss.
 */
#include "check/media/media_stream.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace check {

StreamFigures streamFigures(int sent, std::span<const MediaArrival> arrivals) {
  StreamFigures figures;
  figures.sent = std::max(sent, 0);
  std::vector<bool> seen(static_cast<std::size_t>(figures.sent), false);
  std::optional<MediaArrival> previous;
  std::optional<std::uint32_t> highest;
  double jitter = 0;
  for (const MediaArrival& arrival : arrivals) {
    if (arrival.index >= seen.size()) continue;
    if (seen[arrival.index]) {
      ++figures.duplicates;
      continue;
    }
    seen[arrival.index] = true;
    ++figures.received;
    if (highest && arrival.index < *highest) ++figures.reordered;
    highest = std::max(highest.value_or(0), arrival.index);
    // In the order of arrival, each packet against the one before it.
    if (previous) {
      const double transit =
          (arrival.arrivedMs - previous->arrivedMs) - (arrival.sentMs - previous->sentMs);
      // RFC 3550's running estimate moves a sixteenth of the way toward each new difference: from
      // 0, a 16 ms swing gives 1 ms.
      jitter += (std::fabs(transit) - jitter) / 16;
      figures.jitterMs = jitter;
    }
    previous = arrival;
  }
  int run = 0;
  int runs = 0;
  for (const bool got : seen) {
    if (got) {
      run = 0;
      continue;
    }
    // A loss right after a received packet opens a new run: seen 1,0,0,1,0 gives two runs,
    // maxBurst 2 and meanBurst 3/2.
    if (run++ == 0) ++runs;
    figures.maxBurst = std::max(figures.maxBurst, run);
  }
  const int lost = figures.sent - figures.received;
  if (figures.sent > 0) figures.lossPercent = 100.0 * lost / figures.sent;
  if (runs > 0) figures.meanBurst = static_cast<double>(lost) / runs;
  return figures;
}

}  // namespace check
