#include "platform/term/term_picture.h"

#include <gtest/gtest.h>

namespace flicrun {
namespace {

struct FitCase {
  uint16_t width, height;
  int term_cols, term_rows;
  TermLayout expected;
};

TEST(FitPicture, LargestShapeThatFitsCentred) {
  const FitCase cases[] = {
      // 320 x 200 at 4:3: 48 pixel rows give 64 columns.
      {320, 200, 80, 24, {64, 24, 8, 0}},
      // Square pixels, limited by the height.
      {640, 480, 200, 50, {133, 50, 33, 0}},
      // Limited by the width: 80 columns, 60 pixel rows = 30 cells, centred.
      {1024, 768, 80, 100, {80, 30, 0, 35}},
      // 640 x 400 keeps its own shape.
      {640, 400, 160, 100, {160, 50, 0, 25}},
      // Nothing fits, or nothing to show.
      {320, 200, 1, 1, {}},
      {0, 0, 80, 24, {}},
      {320, 200, 0, 24, {}},
  };
  for (const FitCase& c : cases) {
    TermLayout got = FitPicture(c.width, c.height, c.term_cols, c.term_rows);
    EXPECT_EQ(got, c.expected) << c.width << "x" << c.height << " on " << c.term_cols << "x"
                               << c.term_rows << ": got " << got.cols << "x" << got.rows
                               << " at " << got.left << "," << got.top;
  }
}

Picture Quadrants() {
  // 4 x 4: red, green / blue, white quadrants.
  Picture p;
  p.width = 4;
  p.height = 4;
  p.rgb.resize(4 * 4 * 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* px = &p.rgb[size_t(y * 4 + x) * 3];
      bool right = x >= 2, low = y >= 2;
      px[0] = uint8_t(!low && !right ? 255 : low && right ? 255 : 0);
      px[1] = uint8_t(!low && right ? 255 : low && right ? 255 : 0);
      px[2] = uint8_t(low ? 255 : 0);
    }
  return p;
}

TEST(ScalePicture, EachPixelIsTheMeanOfItsArea) {
  std::vector<uint32_t> out;
  ScalePicture(Quadrants(), TermLayout{2, 1, 0, 0}, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));
  // One cell for all: the top half is red and green mixed, the bottom blue and white.
  ScalePicture(Quadrants(), TermLayout{1, 1, 0, 0}, out);
  EXPECT_EQ(out, (std::vector<uint32_t>{0x7F7F00, 0x7F7FFF}));
}

TEST(ScalePicture, EnlargesByRepeatingPixels) {
  std::vector<uint32_t> out;
  ScalePicture(Quadrants(), TermLayout{8, 4, 0, 0}, out);
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(out[0], 0xFF0000u);
  EXPECT_EQ(out[7], 0x00FF00u);
  EXPECT_EQ(out[63], 0xFFFFFFu);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DrawCells, RedrawsOnlyTheCellsThatChanged) {
  const TermLayout layout{2, 1, 3, 5};
  std::vector<uint32_t> cells{0xFF0000, 0x00FF00, 0x0000FF, 0x00FF00};
  std::vector<uint32_t> shown;
  std::string out;
  DrawCells(cells, shown, layout, out);
  // Row 6, column 4 (1-based): a half block red over blue, then a plain green cell.
  EXPECT_EQ(out,
            "\x1b[6;4H\x1b[38;2;255;0;0m\x1b[48;2;0;0;255m\xe2\x96\x80"
            "\x1b[48;2;0;255;0m \x1b[0m");
  EXPECT_EQ(shown, cells);

  out.clear();
  DrawCells(cells, shown, layout, out);
  EXPECT_EQ(out, "");

  cells[1] = 0x010203;  // the upper pixel of the second cell
  DrawCells(cells, shown, layout, out);
  EXPECT_EQ(Count(out, "\xe2\x96\x80"), 1u);
  EXPECT_NE(out.find("\x1b[6;5H"), std::string::npos);
  EXPECT_NE(out.find("38;2;1;2;3m"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[6;4H"), std::string::npos);
}

}  // namespace
}  // namespace flicrun
