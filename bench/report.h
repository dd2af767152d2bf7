#pragma once
// The table ./bench prints: each figure against a baseline from the same run.

#include <string>
#include <vector>

namespace bench {

struct Figure {
  std::string name;
  std::string unit;
  double value = 0;
  std::string baselineName;
  double baseline = 0;  // 0: the target is on the value itself
  double low = 0;       // the target: low <= (ratio or value) <= high
  double high = 0;
  std::string note;    // why a figure fails besides its number, e.g. lost replies
  bool judged = true;  // false: shown for context, with no target

  double measured() const { return baseline > 0 ? value / baseline : value; }
  bool holds() const { return note.empty() && measured() >= low && measured() <= high; }
};

// Prints the table and the closing "N/M targets hold" line (figures shown
// for context count in neither); returns the number of targets missed.
int printTable(const std::vector<Figure>& figures);

}  // namespace bench
