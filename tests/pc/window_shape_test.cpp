// The shape every window front end shows the screen at: the window's size on a desktop, and
// the picture's place in a window of any size (resized, full screen, a terminal's cells).
#include <gtest/gtest.h>

#include "platform/pc/window_shape.h"

namespace flicrun {
namespace {

TEST(FitWindow, LargestWholeScaleOfTheShape) {
  struct Case {
    uint16_t width, height;
    int desk_w, desk_h;
    int scale, out_w, out_h;
  };
  const Case cases[] = {
      {320, 200, 1024, 768, 3, 960, 720},    // 4:3: 240 lines a step
      {320, 200, 1280, 1024, 4, 1280, 960},
      {320, 200, 1920, 1080, 4, 1280, 960},  // limited by the height
      {320, 200, 1904, 1001, 4, 1280, 960},  // a work area less the window's frame
      {320, 200, 3840, 2160, 9, 2880, 2160},
      {320, 200, 300, 200, 1, 320, 240},     // never below the screen's own size
      {640, 480, 1024, 768, 1, 640, 480},
      {640, 480, 1920, 1080, 2, 1280, 960},
      {640, 400, 1920, 1080, 2, 1280, 800},  // square pixels
      {800, 600, 1920, 1080, 1, 800, 600},
      {1024, 768, 800, 600, 1, 1024, 768},
      {320, 240, 1024, 768, 3, 960, 720},    // only 320 x 200 is stretched
      {0, 0, 1920, 1080, 1, 0, 0},           // text mode: no window
  };
  for (const Case& c : cases) {
    const WindowSize s = FitWindow(c.width, c.height, c.desk_w, c.desk_h);
    const std::string at = std::to_string(c.width) + "x" + std::to_string(c.height) + " on " +
                           std::to_string(c.desk_w) + "x" + std::to_string(c.desk_h);
    EXPECT_EQ(s.scale, c.scale) << at;
    EXPECT_EQ(s.width, c.out_w) << at;
    EXPECT_EQ(s.height, c.out_h) << at;
  }
}

TEST(PlacePicture, LargestRectangleOfTheShapeCentred) {
  struct Case {
    uint16_t width, height;
    int area_w, area_h;
    PictureArea expected;
  };
  const Case cases[] = {
      {320, 200, 960, 720, {0, 0, 960, 720}},        // the size the window is made at
      {320, 200, 1920, 1080, {240, 0, 1440, 1080}},  // full screen: bars left and right
      {320, 200, 1000, 500, {167, 0, 666, 500}},     // a width that is no whole multiple
      {320, 200, 80, 48, {8, 0, 64, 48}},            // a terminal's 80 x 24 half blocks
      {640, 480, 1920, 1200, {160, 0, 1600, 1200}},
      {640, 400, 1280, 1024, {0, 112, 1280, 800}},   // bars above and below
      {800, 600, 1000, 1000, {0, 125, 1000, 750}},
      {1024, 768, 1, 1, {0, 0, 1, 0}},               // too small to show a line
      {0, 0, 640, 480, {0, 0, 0, 0}},                // text mode: nothing
  };
  for (const Case& c : cases) {
    const std::string at = std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                           std::to_string(c.area_w) + "x" + std::to_string(c.area_h);
    const PictureArea got = PlacePicture(c.width, c.height, c.area_w, c.area_h);
    EXPECT_EQ(got, c.expected) << at << ": " << got.x << "," << got.y << " " << got.width << "x" << got.height;
  }
  // At the size FitWindow makes, the picture is the whole window, at every scale.
  for (const auto& [w, h] : {std::pair<uint16_t, uint16_t>{320, 200}, {640, 480}, {800, 600}})
    for (int desk : {640, 1080, 1440, 2160}) {
      const WindowSize s = FitWindow(w, h, desk * 16 / 9, desk);
      EXPECT_EQ(PlacePicture(w, h, s.width, s.height), (PictureArea{0, 0, s.width, s.height})) << w << "x" << h;
    }
}

TEST(ShapeHeight, OnlyThe200LineScreenOf320IsShownTaller) {
  EXPECT_EQ(ShapeHeight(320, 200), 240);
  EXPECT_EQ(ShapeHeight(640, 400), 400);
  EXPECT_EQ(ShapeHeight(640, 480), 480);
  EXPECT_EQ(ShapeHeight(320, 240), 240);
  EXPECT_EQ(ShapeHeight(0, 0), 0);
}

}  // namespace
}  // namespace flicrun
