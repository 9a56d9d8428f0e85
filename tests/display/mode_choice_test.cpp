// The choice of the screen mode from the picture's size and depth, on cards with various
// mode lists, and the centring of the picture on the chosen screen.
#include "display/mode_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/test_platform.h"

namespace flicrun {
namespace {

using testing::TestPlatform;

// Plays a table of picture sizes and depths against simulated cards and checks which screen mode
// ChooseScreenMode settles on and where CentrePicture then puts the picture. Each row builds its
// own card and run, fills four header fields and makes the two calls in that order, since centring
// needs the screen size the choice left in run.screen. A row ends either with geometry to compare
// or with a ProgramEnd, whose exit code, console text and display state are compared instead.
// Separate tests count the VBE calls made on the way and provoke the division by zero.
enum class Card { kStandard, kNoSmallTrueColour, kOnly32Bit, kNoVbe, kInfoFails, kPadded4K };

// Starts from the standard card and changes one thing for each kind, so a row that differs from
// its kStandard neighbour differs because of that one change.
VideoCard MakeCard(Card kind) {
  VideoCard card = VideoCard::Standard();
  auto drop = [&](auto pred) {
    card.modes.erase(std::remove_if(card.modes.begin(), card.modes.end(), pred), card.modes.end());
  };
  switch (kind) {
    case Card::kStandard: break;
    // Only the 24-bit modes 320 pixels wide go. The 24-bit 640x480 mode stays, which is why the
    // small true-colour row on this card lands on 0x112 and not on a 32-bit mode.
    case Card::kNoSmallTrueColour:
      drop([](const VesaModeEntry& m) { return m.bits == 24 && m.width == 320; });
      break;
    case Card::kOnly32Bit: drop([](const VesaModeEntry& m) { return m.bits == 24; }); break;
    // The mode list stays in place; only the VBE interface is gone. Rows that get by with a plain
    // BIOS mode, such as one bit at 320x200, still succeed on this card.
    case Card::kNoVbe: card.vbe = false; break;
    case Card::kInfoFails: card.vbe_info_fails = true; break;
    case Card::kPadded4K:
      // Every mode gets 4 KiB granularity and lines of 4096 bytes. At 640x480 in 24 bits the
      // pixels need 1920 bytes, so the row shows that the line length comes from the card and not
      // from width times pixel size.
      for (VesaModeEntry& m : card.modes) {
        m.granularity_kb = 4;
        m.bytes_per_line = 2048 * 2;
      }
      break;
  }
  return card;
}

// One row of the table. A non-null output marks a row that must end the program, and the mode and
// geometry fields are then not looked at. The builders below fill the fields by position, so a
// field added or moved here has to be matched in both.
struct Case {
  const char* name;
  uint16_t width, height, depth, magic;
  Card card;
  // Expected when a mode is chosen: the mode (BIOS number, or VESA number) and geometry.
  uint16_t mode = 0;
  uint16_t screen_width = 0, screen_height = 0, bytes_per_line = 0, bytes_per_pixel = 0;
  // The horizontal origin counts bytes, not pixels: a 320 pixel picture on a 640 pixel screen is
  // 160 pixels in, which is 480 at 3 bytes a pixel and 640 at 4.
  uint16_t origin_x = 0, origin_y = 0;
  uint8_t use_vesa = 0;
  // Expected when the program ends instead: the console output and the exit code.
  const char* output = nullptr;
  int exit_code = 0;
  bool text_mode_after = true;  // whether the screen is in text mode at that end
};

// Builds a row that must find a mode. The null output is what sends the test down the geometry
// branch.
constexpr Case Chosen(const char* name, uint16_t w, uint16_t h, uint16_t d, uint16_t magic, Card card,
                      uint16_t mode, uint16_t sw, uint16_t sh, uint16_t bpl, uint16_t bpp,
                      uint16_t ox, uint16_t oy, uint8_t vesa) {
  return Case{name, w, h, d, magic, card, mode, sw, sh, bpl, bpp, ox, oy, vesa, nullptr, 0, true};
}
// Builds a row that must end the program, with exit code 0 in each case. Only the failing
// controller call needs text_mode_after set to false, because there the display has already left
// text mode.
constexpr Case Ends(const char* name, uint16_t w, uint16_t h, uint16_t d, uint16_t magic, Card card,
                    const char* output, bool text_mode_after = true) {
  return Case{name, w, h, d, magic, card, 0, 0, 0, 0, 0, 0, 0, 0, output, 0, text_mode_after};
}

// The magic also matters to the choice: in the rows below a 15-bit picture finds a mode with magic
// 0 but is refused with this value.
constexpr uint16_t kFlc = 0xAF12;

// The origins fit half the screen minus half the picture, each half rounded down on its own. Width
// 321 on a 640 screen gives 320 - 160 = 160, where halving the difference would give 159; likewise
// 319x199 on 320x200 gives 1, 1 and not 0, 0. Row names become test names, so they must stay
// different once spaces and punctuation have turned into underscores.
const Case kCases[] = {
    // 256 colours.
    Chosen("exact 13h", 320, 200, 8, kFlc, Card::kStandard, 0x13, 320, 200, 0, 1, 0, 0, 0),
    Chosen("one line down", 319, 199, 8, kFlc, Card::kStandard, 0x13, 320, 200, 0, 1, 1, 1, 0),
    Chosen("depth 0 is 256 colours", 320, 200, 0, kFlc, Card::kStandard, 0x13, 320, 200, 0, 1, 0, 0, 0),
    Chosen("odd depth is 256 colours", 100, 50, 7, kFlc, Card::kStandard, 0x13, 320, 200, 0, 1, 110, 75, 0),
    Chosen("one column too wide", 321, 200, 8, kFlc, Card::kStandard, 0x101, 640, 480, 640, 1, 160, 140, 1),
    Chosen("exact 640x480", 640, 480, 8, kFlc, Card::kStandard, 0x101, 640, 480, 640, 1, 0, 0, 1),
    Chosen("800x600", 700, 600, 8, kFlc, Card::kStandard, 0x103, 800, 600, 800, 1, 50, 0, 1),
    Chosen("1024x768", 1024, 700, 8, kFlc, Card::kStandard, 0x105, 1024, 768, 1024, 1, 0, 34, 1),
    Ends("too large for any mode", 1025, 768, 8, kFlc, Card::kStandard, "Can't start correct graphics mode.\n"),
    Ends("too high for any mode", 1024, 769, 8, kFlc, Card::kStandard, "Can't start correct graphics mode.\n"),
    Ends("no VBE, 640x480", 640, 480, 8, kFlc, Card::kNoVbe, "Can't start SVGA graphics mode.\n"),
    Ends("no VBE, 800x600", 800, 600, 8, kFlc, Card::kNoVbe, "Error: Can't set SVGA graphics mode.\n"),
    Ends("no VBE, 1024x768", 1024, 768, 8, kFlc, Card::kNoVbe, "Error: Can't set SVGA graphics mode.\n"),
    // A failed controller call still leaves the mode set, and the row ends without it.
    Ends("controller call fails", 640, 480, 8, kFlc, Card::kInfoFails, "Can't start SVGA graphics mode.\n", false),
    // True colour.
    Chosen("small true colour", 320, 200, 24, kFlc, Card::kStandard, 0x10F, 320, 200, 960, 3, 0, 0, 1),
    Chosen("small true colour, no small mode", 320, 200, 24, kFlc, Card::kNoSmallTrueColour, 0x112, 640, 480, 1920, 3, 480, 140, 1),
    Chosen("small true colour, 32 bits only", 320, 200, 24, kFlc, Card::kOnly32Bit, 0x128, 640, 480, 2560, 4, 640, 140, 1),
    Chosen("true colour 640x480", 640, 480, 24, kFlc, Card::kStandard, 0x112, 640, 480, 1920, 3, 0, 0, 1),
    Chosen("true colour, 32 bits only", 600, 400, 24, kFlc, Card::kOnly32Bit, 0x128, 640, 480, 2560, 4, 80, 40, 1),
    Chosen("true colour, padded lines", 640, 480, 24, kFlc, Card::kPadded4K, 0x112, 640, 480, 4096, 3, 0, 0, 1),
    Ends("true colour too large", 1024, 768, 24, kFlc, Card::kStandard, "Can't start 1024by768 in 24-bit.\n"),
    Ends("true colour one line too high", 640, 481, 24, kFlc, Card::kStandard, "Can't start 640by481 in 24-bit.\n"),
    Ends("small true colour, no VBE", 320, 200, 24, kFlc, Card::kNoVbe, "Error: Can't set truecolor graphics mode.\n"),
    Ends("true colour, no VBE", 640, 480, 24, kFlc, Card::kNoVbe, "Error: Can't set truecolor graphics mode.\n"),
    // Hi-colour: 15 bits are tried first whatever the depth.
    Chosen("16 bits get the 15-bit mode", 640, 480, 16, kFlc, Card::kStandard, 0x110, 640, 480, 1280, 2, 0, 0, 1),
    Chosen("15 bits with magic 0", 320, 200, 15, 0, Card::kStandard, 0x110, 640, 480, 1280, 2, 320, 140, 1),
    Chosen("hi-colour 800x600", 800, 600, 16, kFlc, Card::kStandard, 0x113, 800, 600, 1600, 2, 0, 0, 1),
    Ends("hi-colour too large", 801, 600, 16, kFlc, Card::kStandard, "Can't set hicolor graphics mode.\n"),
    Ends("15 bits with another magic", 320, 200, 15, kFlc, Card::kStandard, "Can't set hicolor graphics mode.\n"),
    Ends("hi-colour, no VBE", 640, 480, 16, kFlc, Card::kNoVbe, "Error: Can't set hicolor graphics mode.\n"),
    Ends("hi-colour 800x600, no VBE", 800, 600, 15, 0, Card::kNoVbe, "Error: Can't set hicolor graphics mode.\n"),
    // One bit a pixel: ScreenWidth and OriginX count bytes.
    Chosen("one bit 320x200", 320, 200, 1, kFlc, Card::kStandard, 0x0D, 40, 200, 0, 1, 0, 0, 0),
    Chosen("one bit narrow", 160, 100, 1, kFlc, Card::kStandard, 0x0D, 40, 200, 0, 1, 10, 50, 0),
    Chosen("one bit 512x400", 512, 400, 1, kFlc, Card::kStandard, 0x11, 80, 480, 0, 1, 8, 40, 0),
    Chosen("one bit 640x480", 640, 480, 1, kFlc, Card::kStandard, 0x11, 80, 480, 0, 1, 0, 0, 0),
    Ends("one bit too wide", 700, 480, 1, kFlc, Card::kStandard, "Can't set black & white graphics mode.\n"),
    Chosen("one bit, no VBE needed", 320, 200, 1, kFlc, Card::kNoVbe, 0x0D, 40, 200, 0, 1, 0, 0, 0),
};

class ModeChoice : public ::testing::TestWithParam<Case> {};

TEST_P(ModeChoice, ChoosesTheTableRow) {
  const Case& c = GetParam();
  TestPlatform tp(MakeCard(c.card));
  flicrun::Run run(tp.platform);
  run.header.Width = c.width;
  run.header.Height = c.height;
  run.header.Depth = c.depth;
  run.header.Magic = c.magic;
  bool ended = false;
  // Starts at a value no row expects, so a code that was not taken from the exception cannot pass
  // for the expected 0.
  int code = -1;
  try {
    ChooseScreenMode(run);
    CentrePicture(run);
  } catch (const ProgramEnd& end) {
    ended = true;
    code = end.code;
  }

  // Ending rows are finished here, because the geometry of a run that stopped half way is not part
  // of what they promise.
  if (c.output) {
    ASSERT_TRUE(ended);
    EXPECT_EQ(code, c.exit_code);
    EXPECT_EQ(tp.console.output, c.output);
    EXPECT_EQ(tp.display.InTextMode(), c.text_mode_after);
    return;
  }
  ASSERT_FALSE(ended) << tp.console.output;
  EXPECT_EQ(tp.console.output, "");
  const ScreenGeometry& s = run.screen;
  EXPECT_EQ(s.UseVesa, c.use_vesa);
  EXPECT_EQ(s.ScreenWidth, c.screen_width);
  EXPECT_EQ(s.ScreenHeight, c.screen_height);
  EXPECT_EQ(s.BytesPerPixel, c.bytes_per_pixel);
  EXPECT_EQ(s.OriginX, c.origin_x);
  EXPECT_EQ(s.OriginY, c.origin_y);
  EXPECT_FALSE(tp.display.InTextMode());
  // Only a VESA mode fills the line length, the mode number and the bank window, so these are
  // compared in this branch alone.
  if (c.use_vesa) {
    EXPECT_EQ(s.BytesPerLine, c.bytes_per_line);
    EXPECT_EQ(run.chosen_mode.Number, c.mode);
    // 255 stands for no bank selected yet, so that the first write makes a window call even for
    // bank 0.
    EXPECT_EQ(run.bank.CurrentBank, 255);
    // The factor is the number of granules in a 64 KiB bank: 64 / 4 = 16 on the padded card, 64 /
    // 64 = 1 on the others.
    EXPECT_EQ(run.bank.GranularityFactor, c.card == Card::kPadded4K ? 16 : 1);
    EXPECT_EQ(tp.display.Width(), c.screen_width);
    EXPECT_EQ(tp.display.Height(), c.screen_height);
  } else {
    EXPECT_EQ(s.BytesPerLine, 0);
    EXPECT_EQ(tp.display.VbeCalls(0x00), 0u);
    // The expected screen_width cannot be used here, since the one-bit rows give it in bytes: 80
    // for mode 0x11 and 40 for 0x0D, against 640 and 320 pixels on the display.
    uint16_t pixels_wide = c.mode == 0x11 ? 640 : 320;
    EXPECT_EQ(tp.display.Width(), pixels_wide);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ModeChoice, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name;
                           // Test names may hold only letters, digits and underscores, so "exact
                           // 13h" becomes exact_13h. The cast is needed because isalnum is
                           // undefined for a negative char.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(ModeChoiceCalls, SettledRowsMakeNoVesaCall) {
  for (uint16_t depth : {uint16_t(15), uint16_t(1)}) {
    TestPlatform tp;
    flicrun::Run run(tp.platform);
    // Each depth is refused for its own reason: one bit because 800 is wider than the 640 its
    // largest mode offers, 15 bits because of the magic, at a width that would otherwise fit.
    run.header.Width = depth == 1 ? 800 : 320;
    run.header.Height = 200;
    run.header.Depth = depth;
    run.header.Magic = kFlc;
    EXPECT_THROW(ChooseScreenMode(run), ProgramEnd);
    for (uint8_t f : {0x00, 0x01, 0x02}) EXPECT_EQ(tp.display.VbeCalls(f), 0u);
  }
}

TEST(ModeChoiceCalls, SmallTrueColourTriesEachTripleInTurn) {
  // No 24-bit modes at all: the small one, the 640x480 one and then 32 bits are tried.
  TestPlatform tp(MakeCard(Card::kOnly32Bit));
  flicrun::Run run(tp.platform);
  run.header.Width = 320;
  run.header.Height = 200;
  run.header.Depth = 24;
  ChooseScreenMode(run);
  // Each attempt makes its own controller call, so three calls mean three attempts. The two that
  // find no match never reach the set-mode call, which is counted once.
  EXPECT_EQ(tp.display.VbeCalls(0x00), 3u);
  EXPECT_EQ(tp.display.VbeCalls(0x02), 1u);
  EXPECT_EQ(run.chosen_mode.Number, 0x128);
}

TEST(ModeChoiceCalls, ZeroGranularityIsADivisionByZero) {
  VideoCard card = VideoCard::Standard();
  // The bank factor is 64 divided by the granularity, so a card reporting 0 ends the program with
  // code 200 in place of a usable mode.
  for (VesaModeEntry& m : card.modes) m.granularity_kb = 0;
  TestPlatform tp(card);
  flicrun::Run run(tp.platform);
  run.header.Width = 640;
  run.header.Height = 480;
  run.header.Depth = 8;
  try {
    ChooseScreenMode(run);
    FAIL() << "no run-time error";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, 200);
  }
  // Searching backwards from position 0 makes this a test of the prefix only; whatever follows "at
  // " is left open.
  EXPECT_EQ(tp.console.output.rfind("Runtime error 200 at ", 0), 0u) << tp.console.output;
}

}  // namespace
}  // namespace flicrun
