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

TEST(ColoursOf, AsTheTerminalSays) {
  struct Case {
    const char* term;
    const char* colorterm;
    TermColours expected;
  };
  const Case cases[] = {
      {"xterm-256color", "truecolor", TermColours::kDirect},
      {"xterm", "24bit", TermColours::kDirect},
      {"xterm-direct", nullptr, TermColours::kDirect},
      {"xterm-256color", nullptr, TermColours::k256},
      {"tmux-256color", "", TermColours::k256},
      {"screen-256color", "yes", TermColours::k256},  // some other word: not 24-bit
      {"xterm", nullptr, TermColours::k16},
      {"linux", nullptr, TermColours::k16},
      {"dumb", "truecolor", TermColours::kNone},
      {"", nullptr, TermColours::kNone},
      {nullptr, nullptr, TermColours::kNone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ColoursOf(c.term, c.colorterm), c.expected)
        << (c.term ? c.term : "(unset)") << " / " << (c.colorterm ? c.colorterm : "(unset)");
}

TEST(Nearest256, CubeOrGreys) {
  struct Case {
    uint32_t rgb;
    int index;
  };
  const Case cases[] = {
      {0x000000, 16},                   // the cube's black
      {0xFFFFFF, 231},                  // and white
      {0xFF0000, 196},                  // pure red: 16 + 36 * 5
      {0x5F87AF, 16 + 36 * 1 + 6 * 2 + 3},  // exactly on the cube
      {0x808080, 244},                  // grey 128: the grey ramp's 8 + 10 * 12
      {0x121212, 233},                  // a dark grey nearer the ramp than the cube
      {0xAA0000, 124},                  // the BIOS red, 170: nearest level 175
  };
  for (const Case& c : cases) EXPECT_EQ(Nearest256(c.rgb), c.index) << std::hex << c.rgb;
}

TEST(Nearest16, BasicColours) {
  EXPECT_EQ(Nearest16(0x000000), 0);
  EXPECT_EQ(Nearest16(0xAA0000), 1);   // dark red
  EXPECT_EQ(Nearest16(0xFF0000), 9);   // bright red
  EXPECT_EQ(Nearest16(0x0000AA), 4);
  EXPECT_EQ(Nearest16(0xFFFFFF), 15);
  EXPECT_EQ(Nearest16(0xC0C0C0), 7);
  EXPECT_EQ(Nearest16(0x808080), 8);
}

TEST(DrawCells, InTheTerminalsColours) {
  const TermLayout layout{2, 1, 0, 0};
  // Red over blue, then white over a white a little off: one colour to the terminal.
  const std::vector<uint32_t> cells{0xFF0000, 0xFFFFFF, 0x0000FF, 0xFAFAFA};
  struct Case {
    TermColours colours;
    std::string expected;
  };
  const Case cases[] = {
      {TermColours::k256,
       "\x1b[1;1H\x1b[38;5;196m\x1b[48;5;21m\xe2\x96\x80\x1b[48;5;231m \x1b[0m"},
      {TermColours::k16, "\x1b[1;1H\x1b[91m\x1b[44m\xe2\x96\x80\x1b[107m \x1b[0m"},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> shown;
    std::string out;
    DrawCells(cells, shown, layout, out, c.colours);
    EXPECT_EQ(out, c.expected) << int(c.colours);
    // A change the terminal cannot show is no change.
    std::vector<uint32_t> nearly = cells;
    nearly[0] = 0xFE0101;
    out.clear();
    DrawCells(nearly, shown, layout, out, c.colours);
    EXPECT_EQ(out, "") << int(c.colours);
  }
}

}  // namespace
}  // namespace flicrun
