#pragma once

#include <vector>

namespace ui {

struct TBounds {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  friend bool operator==(const TBounds&, const TBounds&) = default;
};

// The stored frame when any part of it lies on one of the available areas;
// otherwise the frame moved onto the nearest area, its size kept (shrunk to
// fit when larger). No areas: the frame unchanged.
TBounds placeOnScreens(const TBounds& frame, const std::vector<TBounds>& availableAreas);

// A design-time position or size scaled by the font's text height over the
// designed one, rounded as integer arithmetic does (value * now / designed).
int scaleByTextHeight(int value, int textHeightNow, int textHeightDesigned);

}  // namespace ui
