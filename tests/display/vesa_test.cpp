// Finding and setting a VESA mode from the BIOS list, and the banked writes through the
// 64 KiB window.
#include "display/vesa.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_platform.h"

namespace flicrun {
namespace {

using testing::TestPlatform;

// Sets VESA modes on simulated cards with hand-made mode lists and checks what SetVesaMode stores,
// then uses that state to test the address sums, the bank selection and the writes into video
// memory. Set has to succeed before any of those, because the line length, pixel size and
// granularity factor they work with come from the mode information. Results are read back from the
// run, from the adapter's memory and from its counts of VBE calls and bank switches.
VideoCard CardWith(std::vector<VesaModeEntry> modes, bool list_in_buffer = false) {
  VideoCard card;
  card.modes = std::move(modes);
  card.mode_list_in_buffer = list_in_buffer;
  return card;
}

// A VESA screen set through SetVesaMode, as the mode choice leaves it.
struct VesaScreen {
  explicit VesaScreen(VideoCard card) : tp(std::move(card)), run(tp.platform) {}
  // Calls SetVesaMode directly, without the mode choice, so the UseVesa flag is raised here by
  // hand. It stays raised even when no mode is found.
  bool Set(uint16_t bits, uint16_t width, uint16_t height) {
    run.screen.UseVesa = 1;
    return SetVesaMode(run, bits, width, height);
  }
  std::span<const uint8_t> Vram() const { return tp.display.Vram(); }
  // Must be declared before run, which is built from its platform; members are built in the order
  // of declaration.
  TestPlatform tp;
  Run run;
};

TEST(SetVesaMode, FillsGeometryAndBankWindowFromTheModeInformation) {
  VesaScreen s(CardWith({{0x101, 8, 640, 480, 64, 0}, {0x120, 24, 640, 480, 4, 2048}}));
  ASSERT_TRUE(s.Set(24, 640, 480));
  EXPECT_EQ(s.run.screen.BytesPerPixel, 3);
  // The card's own figure, not 640 x 3 = 1920.
  EXPECT_EQ(s.run.screen.BytesPerLine, 2048);
  EXPECT_EQ(s.run.bank.CurrentBank, 255);
  EXPECT_EQ(s.run.bank.GranularityFactor, 16);
  EXPECT_EQ(s.run.chosen_mode.Number, 0x120);
  // Bytes 18 and 19 of the mode information hold the width, low byte first: 0x80 and 0x02 make
  // 640.
  EXPECT_EQ(s.run.chosen_mode.Info[18] | s.run.chosen_mode.Info[19] << 8, 640);
  EXPECT_EQ(s.tp.display.Width(), 640);
  EXPECT_FALSE(s.Set(24, 800, 600));
  EXPECT_FALSE(s.Set(16, 640, 480));
}

TEST(SetVesaMode, PixelSizesOfEachDepth) {
  VesaScreen s(VideoCard::Standard());
  struct {
    uint16_t bits, bytes;
  } depths[] = {{8, 1}, {15, 2}, {16, 2}, {24, 3}, {32, 4}};
  for (auto d : depths) {
    ASSERT_TRUE(s.Set(d.bits, 640, 480)) << d.bits;
    EXPECT_EQ(s.run.screen.BytesPerPixel, d.bytes);
    EXPECT_EQ(s.run.screen.BytesPerLine, 640 * d.bytes);
  }
}

TEST(SetVesaMode, OnlyTheFirst128ListedModesCount) {
  for (size_t before : {size_t(127), size_t(128)}) {
    std::vector<VesaModeEntry> modes;
    // The fillers are 320x240, so none of them can match the mode asked for. After 127 of them the
    // wanted mode is number 128 and still counts; after 128 it is number 129 and is never asked
    // about.
    for (size_t i = 0; i < before; ++i) modes.push_back({uint16_t(0x200 + i), 8, 320, 240, 64, 0});
    modes.push_back({0x101, 8, 640, 480, 64, 0});
    for (bool in_buffer : {false, true}) {
      VesaScreen s(CardWith(modes, in_buffer));
      EXPECT_EQ(s.Set(8, 640, 480), before == 127) << before << " " << in_buffer;
      EXPECT_EQ(s.tp.display.VbeCalls(0x01), 128u);
    }
  }
}

TEST(SetVesaMode, TheLastOfSeveralMatchesIsSet) {
  VesaScreen s(CardWith({{0x101, 8, 640, 480, 64, 0}, {0x130, 8, 640, 480, 64, 1024}, {0x103, 8, 800, 600, 64, 0}}));
  ASSERT_TRUE(s.Set(8, 640, 480));
  EXPECT_EQ(s.run.chosen_mode.Number, 0x130);
  EXPECT_EQ(s.run.screen.BytesPerLine, 1024);
  // The adapter runs the later mode too: its lines are 1024 bytes apart.
  uint8_t white = 15;
  WriteSpan(s.run, 0, 1, &white);
  EXPECT_EQ(s.tp.display.Vram()[1024], 15);
  // The snapshot packs its lines without the card's padding, so its second line starts at pixel
  // 640 although the byte was written at 1024 in video memory.
  Picture shown = s.tp.display.Snapshot();
  EXPECT_EQ(shown.rgb[640 * 3], 255);
}

TEST(SetVesaMode, ListInsideOrOutsideTheControllerBlock) {
  for (bool in_buffer : {false, true}) {
    // The wanted mode is second in the list, so finding it also shows that the walk moves on
    // correctly from entry to entry in both places.
    VesaScreen s(CardWith({{0x101, 8, 640, 480, 64, 0}, {0x103, 8, 800, 600, 64, 0}}, in_buffer));
    EXPECT_TRUE(s.Set(8, 800, 600)) << in_buffer;
    EXPECT_EQ(s.run.chosen_mode.Number, 0x103);
  }
}

TEST(SetVesaMode, NoVbeGivesFalseWithoutModeInformation) {
  VideoCard card = VideoCard::Standard();
  card.vbe = false;
  VesaScreen s(card);
  EXPECT_FALSE(s.Set(8, 640, 480));
  // The one controller call fails, and neither the mode information nor the mode setting is tried
  // after it.
  EXPECT_EQ(s.tp.display.VbeCalls(0x00), 1u);
  EXPECT_EQ(s.tp.display.VbeCalls(0x01), 0u);
  EXPECT_EQ(s.tp.display.VbeCalls(0x02), 0u);
}

TEST(SetVesaMode, FailedControllerCallSetsTheModeButGivesFalse) {
  VideoCard card = VideoCard::Standard();
  card.vbe_info_fails = true;
  VesaScreen s(card);
  EXPECT_FALSE(s.Set(8, 640, 480));
  EXPECT_EQ(s.tp.display.VbeCalls(0x02), 1u);
  EXPECT_EQ(s.tp.display.Width(), 640);
  EXPECT_EQ(s.run.screen.BytesPerPixel, 0);  // nothing filled
}

TEST(SetVesaMode, GranularityAbove64KiBGivesFactorZero) {
  VesaScreen s(CardWith({{0x101, 8, 640, 480, 128, 0}}));
  ASSERT_TRUE(s.Set(8, 640, 480));
  // The division is in whole numbers: 64 / 128 = 0. Any bank times 0 gives window position 0.
  EXPECT_EQ(s.run.bank.GranularityFactor, 0);
  SelectBank(s.run, 3);
  EXPECT_EQ(s.run.bank.WindowPosition, 0);
}

TEST(SelectBank, WindowPositionsForEachGranularity) {
  struct {
    uint16_t kb, factor, position_of_bank_3;
  } cases[] = {{1, 64, 192}, {4, 16, 48}, {64, 1, 3}};
  for (auto c : cases) {
    VesaScreen s(CardWith({{0x101, 8, 640, 480, c.kb, 0}}));
    ASSERT_TRUE(s.Set(8, 640, 480));
    EXPECT_EQ(s.run.bank.GranularityFactor, c.factor);
    SelectBank(s.run, 3);
    EXPECT_EQ(s.run.bank.CurrentBank, 3);
    // Positions count granules, so bank 3 is 3 x 64 = 192 at 1 KiB and 3 x 16 = 48 at 4 KiB. All
    // of them come to the same byte offset, 192 KiB.
    EXPECT_EQ(s.run.bank.WindowPosition, c.position_of_bank_3);
    EXPECT_EQ(s.tp.display.WindowOffset(), 3u << 16) << c.kb;
  }
}

TEST(ScreenAddress, OriginsAndSixteenBitSums) {
  VesaScreen s(VideoCard::Standard());
  ASSERT_TRUE(s.Set(8, 640, 480));
  // 640 x 102 = 65280, so column 256 of this line is the first byte past 64 KiB and the result has
  // to be wider than 16 bits.
  EXPECT_EQ(LineAddress(s.run, 102), 65280u);
  EXPECT_EQ(ScreenAddress(s.run, 256, 102), 65536u);
  s.run.screen.OriginX = 160;
  s.run.screen.OriginY = 140;
  EXPECT_EQ(ScreenAddress(s.run, 4, 2), 640u * 142 + 164);
  EXPECT_EQ(LineAddress(s.run, 0), 640u * 140 + 160);
  // The sums wrap in 16 bits before they are scaled.
  s.run.screen.OriginX = 0xFFFF;
  // 0xFFFF + 2 wraps to 1, and only then is the line part added.
  EXPECT_EQ(ScreenAddress(s.run, 2, 0), 640u * 140 + 1);
}

TEST(WriteSpan, FirstWriteSelectsEvenBankZero) {
  VesaScreen s(VideoCard::Standard());
  ASSERT_TRUE(s.Set(8, 640, 480));
  uint8_t pixel = 7;
  WriteSpan(s.run, 10, 0, &pixel);
  EXPECT_EQ(s.tp.display.BankSwitches(), 1u);
  EXPECT_EQ(s.run.bank.CurrentBank, 0);
  EXPECT_EQ(s.Vram()[10], 7);
  WriteSpan(s.run, 11, 0, &pixel);
  EXPECT_EQ(s.tp.display.BankSwitches(), 1u);  // same bank: no window call
}

TEST(WriteSpan, LineCrossingIntoTheNextBank) {
  VesaScreen s(VideoCard::Standard());
  ASSERT_TRUE(s.Set(8, 640, 480));
  uint8_t a = 1, b = 2;
  WriteSpan(s.run, 255, 102, &a);
  EXPECT_EQ(s.run.bank.CurrentBank, 0);
  WriteSpan(s.run, 256, 102, &b);
  EXPECT_EQ(s.run.bank.CurrentBank, 1);
  EXPECT_EQ(s.Vram()[65535], 1);
  EXPECT_EQ(s.Vram()[65536], 2);
}

TEST(WriteSpan, PixelSplitAcrossBanks) {
  VesaScreen s(VideoCard::Standard());
  ASSERT_TRUE(s.Set(24, 640, 480));
  // The column is a byte offset within the line, not a pixel number: 1920 x 34 + 255 = 65535, the
  // last byte of bank 0.
  ASSERT_EQ(ScreenAddress(s.run, 255, 34), 65535u);
  const uint8_t bgr[3] = {0x11, 0x22, 0x33};
  WriteSpan(s.run, 255, 34, bgr);
  EXPECT_EQ(s.Vram()[65535], 0x11);
  EXPECT_EQ(s.Vram()[65536], 0x22);
  EXPECT_EQ(s.Vram()[65537], 0x33);
  EXPECT_EQ(s.Vram()[0], 0);  // nothing wrapped into bank 0
  EXPECT_EQ(s.run.bank.CurrentBank, 1);
  // One switch from the unselected state to bank 0 and one to bank 1 for the remaining two bytes.
  EXPECT_EQ(s.tp.display.BankSwitches(), 2u);

  ASSERT_TRUE(s.Set(32, 640, 480));
  // The fifth byte is a guard: a 32-bit pixel takes four bytes, so the 5 must not reach the
  // screen.
  const uint8_t bgrx[5] = {1, 2, 3, 4, 5};
  WriteSpan(s.run, 4, 0, bgrx);
  EXPECT_EQ(std::vector<uint8_t>(s.Vram().begin() + 4, s.Vram().begin() + 9),
            (std::vector<uint8_t>{1, 2, 3, 4, 0}));
}

TEST(WriteTwoBytes, PairAtTheLastOffsetIsSplit) {
  VesaScreen s(CardWith({{0x101, 8, 640, 480, 4, 0}}));
  ASSERT_TRUE(s.Set(8, 640, 480));
  // The pair begins in bank 1 and ends in bank 2. Starting with bank 2 selected means the write
  // has to step back for its first byte and forward again for the second.
  SelectBank(s.run, 2);
  const uint8_t pair[2] = {0xAA, 0xBB};
  WriteTwoBytes(s.run, 511, 204, pair);  // 640 x 204 + 511 = 2 x 65536 - 1
  EXPECT_EQ(s.Vram()[2 * 65536 - 1], 0xAA);
  EXPECT_EQ(s.Vram()[2 * 65536], 0xBB);
  EXPECT_EQ(s.run.bank.CurrentBank, 2);
  // Bank 2 with 16 granules of 4 KiB to the bank gives 2 x 16 = 32.
  EXPECT_EQ(s.run.bank.WindowPosition, 32);
}

}  // namespace
}  // namespace flicrun
