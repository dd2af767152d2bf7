/*
 * Computes ping-style figures from a series: the loss percentage of what was sent, and the
 * minimum, average, maximum and mdev of the round trips. mdev is the population standard
 * deviation, taken from the sum and the sum of squares.
 */
#include "check/series/statistics.h"

#include <algorithm>
#include <cmath>

namespace check {

Statistics summarize(int sent, std::span<const double> rttsMs) {
  Statistics result;
  result.sent = sent;
  result.received = static_cast<int>(rttsMs.size());
  // With nothing sent, lossPercent keeps its initial value and no division by zero happens. With 4
  // sent and 3 received, it is 25.
  if (sent > 0) result.lossPercent = 100.0 * (sent - result.received) / sent;
  if (rttsMs.empty()) return result;

  RttFigures figures;
  figures.min = *std::min_element(rttsMs.begin(), rttsMs.end());
  figures.max = *std::max_element(rttsMs.begin(), rttsMs.end());
  long double sum = 0;
  long double squares = 0;
  for (const double rtt : rttsMs) {
    sum += rtt;
    squares += static_cast<long double>(rtt) * rtt;
  }
  const long double n = static_cast<long double>(rttsMs.size());
  const long double mean = sum / n;
  figures.avg = static_cast<double>(mean);
  // Rounding can make equal samples give a tiny negative variance.
  figures.mdev = static_cast<double>(std::sqrt(std::max(squares / n - mean * mean, 0.0L)));
  result.rttMs = figures;
  return result;
}

}  // namespace check
