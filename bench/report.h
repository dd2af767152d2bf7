#pragma once
// The table bench/run prints: each figure against a baseline from the same
// run, with its spread over the repetitions.

#include <string>
#include <vector>

namespace bench {

struct Figure {
  std::string name;
  std::string unit;
  std::vector<double> values;  // one a repetition; empty: not measured
  std::string baselineName;    // empty: the target is on the value itself
  std::vector<double> baselines;
  double low = 0;  // the target: low <= (ratio or value) <= high
  double high = 0;
  std::string note;    // why a figure fails besides its number, e.g. lost replies
  bool judged = true;  // false: shown for context, with no target

  bool hasBaseline() const { return !baselineName.empty(); }
  bool measured() const { return !values.empty() && (!hasBaseline() || !baselines.empty()); }
};

// The figure's ratio (or value) from the medians, and the interquartile range
// of the ratios of every repetition to every repetition of the baseline (or
// of the values): the figure and its baseline ran in a random order, so no
// repetition of one belongs to a repetition of the other.
struct Spread {
  double centre = 0;
  double low = 0;
  double high = 0;
};
Spread spreadOf(const Figure& figure);

// Held or missed only when the whole spread is on one side of the target's
// lines; a figure not measured is missed.
enum class Verdict { kHeld, kMissed, kWithinNoise };
Verdict verdictOf(const Figure& figure);

struct Tally {
  int held = 0;
  int missed = 0;
  int withinNoise = 0;
  int notMeasured = 0;  // of every figure shown, judged or not
};

// Prints the table and the closing tally line (figures shown for context
// count only among those not measured).
Tally printTable(const std::vector<Figure>& figures);

}  // namespace bench
