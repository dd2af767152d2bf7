#pragma once
// Loss and round-trip figures of a run, computed as ping computes them.

#include <optional>
#include <span>

namespace check {

struct RttFigures {
  double min = 0;
  double avg = 0;
  double max = 0;
  double mdev = 0;  // sqrt(mean of squares - square of mean)
};

struct Statistics {
  int sent = 0;
  int received = 0;
  double lossPercent = 0;           // 0 when nothing was sent
  std::optional<RttFigures> rttMs;  // empty when nothing came back
};

Statistics summarize(int sent, std::span<const double> rttsMs);

}  // namespace check
