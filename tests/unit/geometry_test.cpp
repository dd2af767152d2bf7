/*
 * Table tests for two ui helpers. placeOnScreens keeps a frame that overlaps any screen area, even
 * by one pixel, and otherwise moves or shrinks it into the nearest area. scaleByTextHeight
 * rescales a size by a new text height over the designed one.
 */
#include "ui/geometry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace ui {
// gtest finds this PrintTo through the argument's namespace and uses it to print TBounds in
// failure messages.
void PrintTo(const TBounds& b, std::ostream* os) {
  *os << b.Left << "," << b.Top << " " << b.Width << "x" << b.Height;
}
}  // namespace ui

namespace {

using ui::TBounds;

// Spans x 2228 to 3533 and y 272 to 831, so it lies beyond a single 1920-wide screen but within
// one that is 3840 wide.
constexpr TBounds kStoredFrame{2228, 272, 1305, 559};

struct PlacementCase {
  const char* name;
  TBounds frame;
  std::vector<TBounds> areas;
  TBounds placed;
};

class PlaceOnScreensTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(PlaceOnScreensTest, KeepsAVisibleFrameAndMovesALostOne) {
  const auto& c = GetParam();
  EXPECT_EQ(ui::placeOnScreens(c.frame, c.areas), c.placed);
}

// Worked moves: on a 1920-wide screen the frame's left becomes 1920 - 1305 = 615. On 800x600 the
// width is cut to 800 at left 0, and the top becomes 600 - 559 = 41. A left edge of exactly 1920
// counts as off and moves to 1920 - 400 = 1520.
INSTANTIATE_TEST_SUITE_P(
    OffScreenMend, PlaceOnScreensTest,
    testing::Values(
        PlacementCase{"WholeOnAWideScreen", kStoredFrame, {{0, 0, 3840, 2160}}, kStoredFrame},
        PlacementCase{
            "PartlyOnScreenKeptExactly", kStoredFrame, {{0, 0, 2560, 1400}}, kStoredFrame},
        PlacementCase{"OnlyItsCornerOnScreen", kStoredFrame, {{0, 0, 2229, 273}}, kStoredFrame},
        PlacementCase{"OnTheSecondScreen",
                      kStoredFrame,
                      {{0, 0, 1920, 1040}, {1920, 0, 1920, 1040}},
                      kStoredFrame},
        PlacementCase{
            "RightOfANarrowScreen", kStoredFrame, {{0, 0, 1920, 1040}}, {615, 272, 1305, 559}},
        PlacementCase{"TouchingTheEdgeIsOff",
                      {1920, 100, 400, 300},
                      {{0, 0, 1920, 1080}},
                      {1520, 100, 400, 300}},
        PlacementCase{"ShrunkOnASmallScreen", kStoredFrame, {{0, 0, 800, 600}}, {0, 41, 800, 559}},
        PlacementCase{"TaskbarLeavesAnAreaNotAtTheOrigin",
                      {-2000, -900, 300, 200},
                      {{48, 0, 1872, 1080}},
                      {48, 0, 300, 200}},
        PlacementCase{"NearestOfTwoScreens",
                      {1100, 1900, 1305, 559},
                      {{0, 0, 1920, 1080}, {0, 1080, 1024, 768}},
                      {0, 1289, 1024, 559}},
        PlacementCase{"NearestIsNotTheFirst",
                      {-3000, 300, 400, 300},
                      {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}},
                      {-1280, 300, 400, 300}},
        PlacementCase{"NoScreensKnown", kStoredFrame, {}, kStoredFrame}),
    [](const auto& info) { return std::string(info.param.name); });

struct ScaleCase {
  int value;
  int now;
  int designed;
  int scaled;
};

class ScaleByTextHeightTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleByTextHeightTest, ScalesByTheNewTextHeightOverTheDesignedOne) {
  const auto& c = GetParam();
  EXPECT_EQ(ui::scaleByTextHeight(c.value, c.now, c.designed), c.scaled);
}

// The expected values drop the fraction of value * now / designed: 185 * 16 / 13 = 227.7 gives
// 227, and 89 * 11 / 13 = 75.3 gives 75. A designed height of 0 leaves the value as it is.
INSTANTIATE_TEST_SUITE_P(Scaling, ScaleByTextHeightTest,
                         testing::Values(ScaleCase{296, 13, 13, 296}, ScaleCase{185, 16, 13, 227},
                                         ScaleCase{75, 14, 13, 80}, ScaleCase{89, 11, 13, 75},
                                         ScaleCase{8, 26, 13, 16}, ScaleCase{0, 20, 13, 0},
                                         ScaleCase{296, 16, 0, 296},
                                         // No overflow for large values.
                                         ScaleCase{200000000, 26, 13, 400000000}));

}  // namespace
