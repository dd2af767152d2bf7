/*
 * Moves a form's stored frame onto the screens' available areas when it lies on none of them, and
 * scales design-time measures by the font's text height.
 */
#include "ui/geometry.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace ui {

namespace {

// Half-open on both axes: frames that only touch at an edge do not overlap.
bool overlaps(const TBounds& a, const TBounds& b) {
  return a.Left < b.Left + b.Width && b.Left < a.Left + a.Width && a.Top < b.Top + b.Height &&
         b.Top < a.Top + a.Height;
}

// Distance along one axis between [a, a+aw) and [b, b+bw); 0 when they meet.
std::int64_t gap(int a, int aw, int b, int bw) {
  if (a + aw <= b) return std::int64_t{b} - (a + aw);
  if (b + bw <= a) return std::int64_t{a} - (b + bw);
  return 0;
}

int clampInto(int pos, int size, int areaPos, int areaSize) {
  return std::clamp(pos, areaPos, areaPos + areaSize - size);
}

}  // namespace

TBounds placeOnScreens(const TBounds& frame, const std::vector<TBounds>& availableAreas) {
  if (availableAreas.empty()) return frame;
  for (const auto& area : availableAreas) {
    if (overlaps(frame, area)) return frame;
  }
  const TBounds* nearest = &availableAreas.front();
  std::int64_t best = INT64_MAX;
  for (const auto& area : availableAreas) {
    const auto dx = gap(frame.Left, frame.Width, area.Left, area.Width);
    const auto dy = gap(frame.Top, frame.Height, area.Top, area.Height);
    // Squared distance between nearest edges, e.g. 30 right and 40 below gives 900 + 1600 = 2500;
    // on a tie the earlier area stays.
    const auto distance = dx * dx + dy * dy;
    if (distance < best) {
      best = distance;
      nearest = &area;
    }
  }
  TBounds placed = frame;
  // Shrinking first keeps clampInto's upper bound, areaPos + areaSize - size, from falling below
  // areaPos, which std::clamp requires.
  placed.Width = std::min(frame.Width, nearest->Width);
  placed.Height = std::min(frame.Height, nearest->Height);
  placed.Left = clampInto(frame.Left, placed.Width, nearest->Left, nearest->Width);
  placed.Top = clampInto(frame.Top, placed.Height, nearest->Top, nearest->Height);
  return placed;
}

int scaleByTextHeight(int value, int textHeightNow, int textHeightDesigned) {
  // A designed height of zero or less leaves the value unscaled, so there is no division by zero;
  // e.g. 75 with 16 now and 13 designed gives 1200 / 13 = 92.
  if (textHeightDesigned <= 0 || textHeightNow == textHeightDesigned) return value;
  return static_cast<int>(std::int64_t{value} * textHeightNow / textHeightDesigned);
}

}  // namespace ui
