// The emulated adapter seen from the BIOS calls: what VBE answers, where the window looks,
// and what Snapshot() makes of known bytes in each kind of mode.
#include "platform/pc/pc_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace flicrun {
namespace {

// Reads a little-endian word byte by byte, so p may be at an odd address: bytes 0x4F, 0x01 give
// 0x014F.
uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The rest of the card keeps its defaults. A row gives mode number, bits per pixel, width, height,
// window granularity in KB and bytes per line, where 0 means lines without padding.
VideoCard CardWith(std::vector<VesaModeEntry> modes) {
  VideoCard card;
  card.modes = std::move(modes);
  return card;
}

// Asks for the controller information into a fresh 512-byte block; returns AX.
uint16_t ControllerInfo(PcDisplay& d, FarPtr& block, uint8_t*& bytes) {
  block = d.AllocateLow(512);
  bytes = d.LowMemory(block, 512);
  // Zeroed so that a test can tell the bytes the call wrote from those it left alone.
  std::memset(bytes, 0, 512);
  return d.Vbe(0x00, 0, 0, 0, block);
}

// Reads the list's far pointer from the information block, offset at byte 14 and segment at 16,
// then collects mode numbers up to the 0xFFFF that ends the list.
std::vector<uint16_t> FollowModeList(PcDisplay& d, const uint8_t* info) {
  FarPtr list{Word(info + 16), Word(info + 14)};
  std::vector<uint16_t> numbers;
  for (uint16_t i = 0;; ++i) {
    const uint8_t* w = d.LowMemory(FarPtr{list.segment, uint16_t(list.offset + 2 * i)}, 2);
    // A list without its end mark would run on; the bounds check of LowMemory turns that into a
    // test failure and stops the loop.
    if (!w) {
      ADD_FAILURE() << "mode list runs out of memory";
      break;
    }
    if (Word(w) == 0xFFFF) break;
    numbers.push_back(Word(w));
  }
  return numbers;
}

TEST(PcDisplayVbe, ControllerInfoPointsAtTheListInsideOrOutsideTheBuffer) {
  for (bool in_buffer : {false, true}) {
    SCOPED_TRACE(in_buffer);
    VideoCard card = VideoCard::Standard();
    card.mode_list_in_buffer = in_buffer;
    PcDisplay d(card);
    FarPtr block;
    uint8_t* info;
    ASSERT_EQ(ControllerInfo(d, block, info), kVbeSuccess);
    EXPECT_EQ(std::memcmp(info, "VESA", 4), 0);
    // Compared as linear addresses, because different segment and offset pairs can name the same
    // byte: 1000h:0010h and 1001h:0000h are both 10010h.
    uint32_t list = Word(info + 16) * 16u + Word(info + 14);
    uint32_t start = block.segment * 16u + block.offset;
    EXPECT_EQ(list >= start && list < start + 512, in_buffer);
    std::vector<uint16_t> expected;
    for (const VesaModeEntry& m : card.modes) expected.push_back(m.number);
    EXPECT_EQ(FollowModeList(d, info), expected);
  }
}

// Two kinds of failure are kept apart. Without VBE, AX comes back as it went in, 4F00h or 4F02h;
// with VBE, AL is 4Fh and AH is 1, which reads as 0x014F.
TEST(PcDisplayVbe, FailuresAsRealBiosesReportThem) {
  VideoCard none = VideoCard::Standard();
  none.vbe = false;
  PcDisplay absent(none);
  FarPtr block;
  uint8_t* info;
  EXPECT_EQ(ControllerInfo(absent, block, info), 0x4F00);
  EXPECT_EQ(info[0], 0);  // the buffer is left alone
  EXPECT_EQ(absent.Vbe(0x02, 0x101, 0, 0, {}), 0x4F02);

  VideoCard failing = VideoCard::Standard();
  failing.vbe_info_fails = true;
  PcDisplay fails(failing);
  EXPECT_EQ(ControllerInfo(fails, block, info), 0x014F);
  // The signature is there although the call failed, so only AX tells whether it succeeded.
  EXPECT_EQ(std::memcmp(info, "VESA", 4), 0);

  PcDisplay d;
  EXPECT_EQ(d.Vbe(0x01, 0, 0x1FF, 0, block), 0x014F);  // not a listed mode
  EXPECT_EQ(d.Vbe(0x02, 0x1FF, 0, 0, {}), 0x014F);
  EXPECT_EQ(d.Vbe(0x05, 0, 0, 1, {}), 0x014F);  // no VESA mode is set
}

TEST(PcDisplayVbe, ModeInformationFieldsAtTheirOffsets) {
  // The 2048-byte lines are longer than the 640 x 3 = 1920 bytes of the pixels, so the field must
  // come from the card's entry and not from the width.
  PcDisplay d(CardWith({{0x120, 24, 640, 480, 4, 2048}}));
  FarPtr block = d.AllocateLow(512);
  uint8_t* p = d.LowMemory(block, 512);
  std::memset(p, 0, 512);
  ASSERT_EQ(d.Vbe(0x01, 0, 0x120, 0, block), kVbeSuccess);
  EXPECT_EQ(Word(p + 4), 4);       // WinGranularity
  EXPECT_EQ(Word(p + 8), 0xA000);  // WinASegment
  EXPECT_EQ(Word(p + 16), 2048);   // BytesPerScanLine
  EXPECT_EQ(Word(p + 18), 640);
  EXPECT_EQ(Word(p + 20), 480);
  EXPECT_EQ(p[25], 24);
  EXPECT_EQ(p[27], 6);  // direct colour
  // Bit 0 of the mode attributes says that the mode is supported.
  EXPECT_TRUE(Word(p) & 1);
  EXPECT_EQ(p[256], 0);  // nothing written past the 256-byte block

  PcDisplay standard;
  // Both block and p move to the second display's own low memory, as a far pointer has meaning
  // only within the display that gave it out.
  std::memset(p = standard.LowMemory(block = standard.AllocateLow(512), 512), 0, 512);
  ASSERT_EQ(standard.Vbe(0x01, 0, 0x112, 0, block), kVbeSuccess);
  EXPECT_EQ(Word(p + 16), 1920);  // lines of width x bytes per pixel
  EXPECT_EQ(Word(p + 4), 64);
}

TEST(PcDisplayModes, ModeSetsClearMemoryAndLoadDefaultColours) {
  PcDisplay d;
  d.SetMode(0x13);
  EXPECT_FALSE(d.InTextMode());
  // Dirties all 320 x 200 bytes, and the next lines dirty a colour, so that the second mode set
  // has something to undo.
  d.Window().Fill(0, 0x55, 64000);
  uint8_t grey[3] = {1, 2, 3};
  d.SetDacBlock(16, 1, grey);
  d.SetMode(0x13);
  EXPECT_EQ(d.Vram()[100], 0);
  // Taken once and read again after later mode sets, so the pointer must stay valid and show the
  // newly loaded colours.
  const uint8_t* dac = d.Dac();
  auto colour = [&](int i) { return std::vector<int>{dac[3 * i], dac[3 * i + 1], dac[3 * i + 2]}; };
  // Components run from 0 to 63. After 16 fixed colours and 16 greys come rings of 24 hues from
  // entry 32: the paler ring starts at 32 + 24 = 56, the darker set at 32 + 72 = 104. The last hue
  // is 247, and black follows.
  EXPECT_EQ(colour(1), (std::vector<int>{0, 0, 42}));
  EXPECT_EQ(colour(6), (std::vector<int>{42, 21, 0}));
  EXPECT_EQ(colour(15), (std::vector<int>{63, 63, 63}));
  EXPECT_EQ(colour(16), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(colour(23), (std::vector<int>{24, 24, 24}));
  EXPECT_EQ(colour(31), (std::vector<int>{63, 63, 63}));
  EXPECT_EQ(colour(32), (std::vector<int>{0, 0, 63}));
  EXPECT_EQ(colour(40), (std::vector<int>{63, 0, 0}));
  EXPECT_EQ(colour(48), (std::vector<int>{0, 63, 0}));
  EXPECT_EQ(colour(56), (std::vector<int>{31, 31, 63}));
  EXPECT_EQ(colour(104), (std::vector<int>{0, 0, 28}));
  EXPECT_EQ(colour(247), (std::vector<int>{11, 12, 16}));
  EXPECT_EQ(colour(248), (std::vector<int>{0, 0, 0}));

  d.SetMode(0x0D);
  // The planar modes reach the DAC through palette registers, so their white is not at entry 15
  // but at 0x17 here and at 0x3F in mode 0x11.
  EXPECT_EQ(colour(0x17), (std::vector<int>{63, 63, 63}));
  d.SetMode(0x11);
  EXPECT_EQ(colour(0x3F), (std::vector<int>{63, 63, 63}));
  EXPECT_EQ(colour(0), (std::vector<int>{0, 0, 0}));

  // A VESA mode set clears memory unless bit 15 asks to keep it.
  ASSERT_EQ(d.Vbe(0x02, 0x101, 0, 0, {}), kVbeSuccess);
  // Read after the first VESA set. The two sets that follow both count, the one that keeps memory
  // as well as the one that clears it.
  uint32_t serial = d.ModeSerial();
  d.Window().StoreByte(7, 9);
  ASSERT_EQ(d.Vbe(0x02, 0x8101, 0, 0, {}), kVbeSuccess);
  EXPECT_EQ(d.Vram()[7], 9);
  ASSERT_EQ(d.Vbe(0x02, 0x101, 0, 0, {}), kVbeSuccess);
  EXPECT_EQ(d.Vram()[7], 0);
  EXPECT_EQ(d.ModeSerial(), serial + 2);
  EXPECT_EQ(d.Width(), 640);
  EXPECT_EQ(d.Height(), 480);
  d.SetMode(0x03);
  EXPECT_TRUE(d.InTextMode());
  EXPECT_EQ(d.Width(), 0);
}

// The offset is position x granularity: 48 units of 4 KB make 196608, which is 3 x 65536. The byte
// stored at window offset 5 then has to turn up at that place in card memory.
TEST(PcDisplayWindow, PositionsInGranularityUnits) {
  struct Case {
    uint16_t granularity_kb, position;
    uint32_t offset;
  } cases[] = {{64, 1, 0x10000}, {64, 31, 31u << 16}, {4, 48, 3u << 16}, {4, 1, 4096}, {1, 64, 0x10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.granularity_kb);
    PcDisplay d(CardWith({{0x101, 8, 640, 480, c.granularity_kb, 0}}));
    ASSERT_EQ(d.Vbe(0x02, 0x101, 0, 0, {}), kVbeSuccess);
    ASSERT_EQ(d.Vbe(0x05, 0, 0, c.position, {}), kVbeSuccess);
    EXPECT_EQ(d.WindowOffset(), c.offset);
    d.Window().StoreByte(5, 0xAB);
    EXPECT_EQ(d.Vram()[c.offset + 5], 0xAB);
  }
}

TEST(PcDisplayWindow, WritesWrapAtFFFFhAndBeyondMemoryGoNowhere) {
  VideoCard card = CardWith({{0x101, 8, 640, 480, 64, 0}});
  // Four banks of 64 KB, numbered 0 to 3.
  card.vram_bytes = 256 * 1024;
  PcDisplay d(card);
  ASSERT_EQ(d.Vbe(0x02, 0x101, 0, 0, {}), kVbeSuccess);
  ASSERT_EQ(d.Vbe(0x05, 0, 0, 1, {}), kVbeSuccess);
  const uint8_t run[4] = {1, 2, 3, 4};
  // Two bytes fill the end of bank 1 and the other two wrap to its start at 0x10000.
  d.Window().Copy(0xFFFE, run, 4);
  EXPECT_EQ(d.Vram()[0x1FFFE], 1);
  EXPECT_EQ(d.Vram()[0x1FFFF], 2);
  EXPECT_EQ(d.Vram()[0x10000], 3);  // the same bank's first bytes, not the next bank's
  EXPECT_EQ(d.Vram()[0x10001], 4);
  EXPECT_EQ(d.Vram()[0x20000], 0);

  std::vector<uint8_t> before(d.Vram().begin(), d.Vram().end());
  // The call succeeds even though 4 x 64 KB is the first address past memory; the window then has
  // no offset, which UINT32_MAX stands for.
  ASSERT_EQ(d.Vbe(0x05, 0, 0, 4, {}), kVbeSuccess);  // just past the 256 KiB
  EXPECT_EQ(d.WindowOffset(), UINT32_MAX);
  d.Window().Fill(0, 0xEE, 65536);
  ASSERT_EQ(d.Vbe(0x05, 0, 0, 0xFFFF, {}), kVbeSuccess);
  d.Window().Fill(0, 0xEE, 65536);
  // Comparing the whole memory catches a stray write at any address, not just in the bank shown
  // before.
  EXPECT_TRUE(std::ranges::equal(d.Vram(), before));
  // The three position calls count, including the two beyond memory; the mode set does not.
  EXPECT_EQ(d.BankSwitches(), 3u);
}

TEST(PcDisplayLowMemory, BlocksAreBoundsChecked) {
  PcDisplay d;
  FarPtr a = d.AllocateLow(512), b = d.AllocateLow(512);
  ASSERT_FALSE(a.IsNull());
  ASSERT_FALSE(b.IsNull());
  EXPECT_NE(a.segment, b.segment);
  EXPECT_NE(d.LowMemory(a, 512), nullptr);
  EXPECT_EQ(d.LowMemory(FarPtr{0, 0}, 1), nullptr);
  // 1FFFh:000Fh is linear 1FFFFh, the arena's last byte, so a length of 1 fits and a length of 2
  // does not.
  EXPECT_EQ(d.LowMemory(FarPtr{0x1FFF, 0x000F}, 2), nullptr);  // runs off the arena's end
  EXPECT_NE(d.LowMemory(FarPtr{0x1FFF, 0x000F}, 1), nullptr);
  d.ReleaseLow(a, 512);
  FarPtr c = d.AllocateLow(256);
  EXPECT_EQ(c.segment, a.segment);  // the freed block is used again
  // The loop relies on AllocateLow returning a null pointer once no block fits. Sixteen blocks of
  // 4 KB would be 64 KB, so the arena must give out less than that.
  int blocks = 0;
  while (!d.AllocateLow(4096).IsNull()) ++blocks;
  EXPECT_LT(blocks, 16);
}

// A card with one mode of each kind, for the snapshot cases.
VideoCard SnapshotCard() {
  // Tiny screens, so that a few stored bytes decide every pixel. The 8-bit mode has 4 pixels in
  // lines of 8 bytes, to show that padding is skipped.
  return CardWith({{0x101, 8, 4, 2, 64, 8},
                   {0x110, 15, 2, 1, 64, 0},
                   {0x111, 16, 2, 1, 64, 0},
                   {0x112, 24, 2, 1, 64, 0},
                   {0x128, 32, 2, 1, 64, 0}});
}

// The picture is packed, three bytes a pixel with no gap between lines. Nothing is range-checked
// here, so x and y must lie inside it.
std::vector<uint8_t> Pixel(const Picture& p, int x, int y) {
  const uint8_t* q = &p.rgb[(size_t(y) * p.width + x) * 3];
  return {q[0], q[1], q[2]};
}

TEST(PcDisplaySnapshot, EachModeKindOnKnownBytes) {
  using Rgb = std::vector<uint8_t>;
  PcDisplay d(SnapshotCard());
  EXPECT_EQ(d.Snapshot().rgb.size(), 0u);  // text mode shows no picture

  d.SetMode(0x13);
  // Six-bit components widen to eight by repeating their top bits: 63 becomes 255, 32 becomes 128
  // + 2 = 130, and 1 becomes 4.
  const uint8_t colour5[3] = {63, 32, 1};
  d.SetDacBlock(5, 1, colour5);
  // 321 is 320 + 1, the second pixel of the second line.
  d.Window().StoreByte(321, 5);
  Picture p = d.Snapshot();
  ASSERT_EQ(p.width, 320);
  ASSERT_EQ(p.height, 200);
  ASSERT_EQ(p.rgb.size(), 320u * 200 * 3);
  EXPECT_EQ(Pixel(p, 1, 1), (Rgb{255, 130, 4}));
  EXPECT_EQ(Pixel(p, 0, 0), (Rgb{0, 0, 0}));
  d.Window().StoreByte(63999, 15);
  EXPECT_EQ(Pixel(d.Snapshot(), 319, 199), (Rgb{255, 255, 255}));

  d.SetMode(0x0D);
  // One bit a pixel, the highest bit leftmost, and 320 / 8 = 40 bytes a line.
  d.Window().StoreByte(40, 0x81);  // line 1: pixels 0 and 7
  p = d.Snapshot();
  ASSERT_EQ(p.width, 320);
  EXPECT_EQ(Pixel(p, 0, 1), (Rgb{255, 255, 255}));
  EXPECT_EQ(Pixel(p, 1, 1), (Rgb{0, 0, 0}));
  EXPECT_EQ(Pixel(p, 7, 1), (Rgb{255, 255, 255}));
  const uint8_t red[3] = {63, 0, 0};
  // A set bit shows through DAC entry 0x17, so changing that entry alone recolours the pixel
  // without a new write.
  d.SetDacBlock(0x17, 1, red);
  EXPECT_EQ(Pixel(d.Snapshot(), 0, 1), (Rgb{255, 0, 0}));

  d.SetMode(0x11);
  d.Window().StoreByte(80 * 479 + 79, 0x01);  // the last pixel of the screen
  p = d.Snapshot();
  ASSERT_EQ(p.width, 640);
  ASSERT_EQ(p.height, 480);
  EXPECT_EQ(Pixel(p, 639, 479), (Rgb{255, 255, 255}));
  EXPECT_EQ(Pixel(p, 638, 479), (Rgb{0, 0, 0}));

  // 8 bits with lines of 8 bytes: the second line starts at byte 8.
  d.Vbe(0x02, 0x101, 0, 0, {});
  // Set again because the mode sets since then have loaded default colours.
  d.SetDacBlock(5, 1, colour5);
  d.Window().StoreByte(8 + 3, 5);
  d.Window().StoreByte(4, 5);  // padding, not shown
  p = d.Snapshot();
  ASSERT_EQ(p.width, 4);
  ASSERT_EQ(p.height, 2);
  EXPECT_EQ(Pixel(p, 3, 1), (Rgb{255, 130, 4}));
  EXPECT_EQ(Pixel(p, 0, 1), (Rgb{0, 0, 0}));
  EXPECT_EQ(Pixel(p, 3, 0), (Rgb{0, 0, 0}));

  d.Vbe(0x02, 0x110, 0, 0, {});
  d.Window().StoreWord(0, 0x7C00);  // 5-5-5 red
  d.Window().StoreWord(2, 0x03E1);  // green and the lowest blue
  p = d.Snapshot();
  EXPECT_EQ(Pixel(p, 0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(Pixel(p, 1, 0), (Rgb{0, 255, 8}));

  d.Vbe(0x02, 0x111, 0, 0, {});
  d.Window().StoreWord(0, 0x07E0);  // 5-6-5 green
  // Each field holds 1. The five-bit ones widen to 8, the six-bit green to 4.
  d.Window().StoreWord(2, 0x0821);  // one step of each
  p = d.Snapshot();
  EXPECT_EQ(Pixel(p, 0, 0), (Rgb{0, 255, 0}));
  EXPECT_EQ(Pixel(p, 1, 0), (Rgb{8, 4, 8}));

  // Pixels lie in memory as blue, green, red, and the rising values show any swap. With 32 bits
  // the fourth byte, 0x40, is skipped and the second pixel starts at 0x50.
  const uint8_t bgr[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  d.Vbe(0x02, 0x112, 0, 0, {});
  d.Window().Copy(0, bgr, 6);
  p = d.Snapshot();
  EXPECT_EQ(Pixel(p, 0, 0), (Rgb{0x30, 0x20, 0x10}));
  EXPECT_EQ(Pixel(p, 1, 0), (Rgb{0x60, 0x50, 0x40}));

  d.Vbe(0x02, 0x128, 0, 0, {});
  d.Window().Copy(0, bgr, 8);
  p = d.Snapshot();
  EXPECT_EQ(Pixel(p, 0, 0), (Rgb{0x30, 0x20, 0x10}));
  EXPECT_EQ(Pixel(p, 1, 0), (Rgb{0x70, 0x60, 0x50}));
}

// A 256x256 screen has one pixel for each 16-bit value, so every word is tried, and value v sits
// at column v % 256 of line v / 256.
TEST(PcDisplaySnapshot, EveryHiColourWordWidensEachField) {
  for (uint8_t bits : {uint8_t(15), uint8_t(16)}) {
    PcDisplay d(CardWith({{0x110, bits, 256, 256, 64, 0}}));
    ASSERT_EQ(d.Vbe(0x02, 0x110, 0, 0, {}), kVbeSuccess);
    // The screen takes 128 KB, two windows full. Bank 0 holds the words below 32768 and bank 1 the
    // rest.
    for (uint16_t bank = 0; bank < 2; ++bank) {
      d.Vbe(0x05, 0, 0, bank, {});
      for (uint32_t i = 0; i < 32768; ++i) d.Window().StoreWord(uint16_t(2 * i), uint16_t(bank * 32768 + i));
    }
    Picture p = d.Snapshot();
    ASSERT_EQ(p.rgb.size(), 65536u * 3);
    for (uint32_t v = 0; v < 65536; ++v) {
      // With 15 bits the top bit belongs to no field, so 0x8000 has to look the same as 0.
      uint32_t r = bits == 15 ? (v >> 10) & 31 : v >> 11;
      uint32_t g = bits == 15 ? (v >> 5) & 31 : (v >> 5) & 63;
      uint32_t b = v & 31;
      // Repeating the top bits reaches both ends of the range: 31 gives 248 + 7 = 255, and 0 stays
      // 0.
      std::vector<uint8_t> want{uint8_t(r << 3 | r >> 2),
                                uint8_t(bits == 15 ? (g << 3 | g >> 2) : (g << 2 | g >> 4)),
                                uint8_t(b << 3 | b >> 2)};
      ASSERT_EQ(Pixel(p, v % 256, v / 256), want) << bits << " " << v;
    }
  }
}

TEST(PcDisplaySnapshot, LinesPastCardMemoryShowBlack) {
  VideoCard card = CardWith({{0x105, 8, 1024, 768, 64, 0}});
  card.vram_bytes = 512 * 1024;  // holds 512 of the 768 lines
  PcDisplay d(card);
  ASSERT_EQ(d.Vbe(0x02, 0x105, 0, 0, {}), kVbeSuccess);
  d.Vbe(0x05, 0, 0, 7, {});
  d.Window().Fill(0, 15, 65536);    // lines 448 to 511
  d.Window().Fill(65535, 15, 600);  // wraps into the same bank; the next is beyond memory
  Picture p = d.Snapshot();
  // The picture keeps its full 768 lines although memory ends after 512.
  ASSERT_EQ(p.rgb.size(), 1024u * 768 * 3);
  EXPECT_EQ(Pixel(p, 1023, 511), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_EQ(Pixel(p, 0, 512), (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(Pixel(p, 1023, 767), (std::vector<uint8_t>{0, 0, 0}));
}

}  // namespace
}  // namespace flicrun
