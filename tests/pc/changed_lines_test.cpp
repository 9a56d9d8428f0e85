// The record of changed lines a presenter converts from: a picture kept up to date from
// the changed lines alone is, after every frame of every kind of animation on every kind of
// screen, the picture a whole snapshot makes. And the record names only lines that changed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/headless/headless_console.h"
#include "platform/host/heap_arrays.h"
#include "platform/pc/pc_display.h"
#include "startup/entry.h"
#include "support/memory_platform.h"
#include "support/seed_corpus.h"

namespace flicrun {
namespace {

// A presenter's picture: changed lines only, from the first poll on.
struct KeptPicture {
  std::vector<uint8_t> pixels;
  std::vector<LineBand> bands;
  size_t pitch = 0;
  uint32_t lines_converted = 0;

  void Update(const PcDisplay& d) {
    d.TakeChangedLines(bands);
    pitch = size_t(d.Width()) * 4;
    pixels.resize(pitch * d.Height());
    uint16_t next = 0;
    for (const LineBand& b : bands) {
      EXPECT_GE(b.first, next) << "bands in order, apart";
      EXPECT_GT(b.count, 0);
      EXPECT_LE(b.first + b.count, d.Height());
      next = uint16_t(b.first + b.count + 1);
      d.SnapshotXrgb(pixels.data() + pitch * b.first, pitch, b.first, b.count);
      lines_converted += b.count;
    }
  }
};

std::vector<uint8_t> Whole(const PcDisplay& d) {
  std::vector<uint8_t> all(size_t(d.Width()) * 4 * d.Height());
  d.SnapshotXrgb(all.data(), size_t(d.Width()) * 4);
  return all;
}

TEST(ChangedLines, KeepThePictureWholeInEveryKindOfAnimation) {
  const VideoCard cards[] = {VideoCard::Standard(), robust::FineGrainedPaddedCard()};
  for (const VideoCard& card : cards) {
    for (const robust::Seed& seed : robust::AnimationSeeds()) {
      if (!seed.plays_through) continue;
      SCOPED_TRACE(seed.name + (card.modes.size() == VideoCard::Standard().modes.size() ? "" : ", fine-grained card"));
      robust::MemoryDos dos;
      dos.file = robust::AttachToPlayer(seed.bytes.data(), seed.bytes.size());
      dos.args = {"/S0", "/L2"};
      PcDisplay display(card);
      HeapArrays arrays;
      KeptPicture kept;
      uint32_t bad = 0, frames = 0;
      CaptureConsole console(display, [&](const PcDisplay& d, uint32_t) {
        kept.Update(d);
        ++frames;
        if (kept.pixels != Whole(d)) ++bad;
        return true;
      });
      Platform platform{dos, console, display, arrays, {}};
      ASSERT_EQ(RunProgram(platform), 0);
      EXPECT_GT(frames, 1u);
      EXPECT_EQ(bad, 0u) << "of " << frames << " frames";
    }
  }
}

// Writes through the window for a VESA 8-bit screen of 1024-byte lines.
struct Screen1024 {
  PcDisplay d;
  std::vector<LineBand> bands;
  Screen1024() {
    d.Vbe(0x02, 0x105, 0, 0, {});
    d.TakeChangedLines(bands);  // the mode set: every line
  }
  void Bank(uint16_t bank) { d.Vbe(0x05, 0, 0, bank, {}); }
  std::vector<LineBand> Take() {
    d.TakeChangedLines(bands);
    return bands;
  }
};

using Bands = std::vector<LineBand>;

TEST(ChangedLines, OnlyTheLinesThatChangedWhicheverWayTheyWereWritten) {
  Screen1024 s;
  EXPECT_TRUE(s.Take().empty());
  s.Bank(1);  // lines 64 to 127
  s.d.Window().StoreByte(5 * 1024 + 7, 1);
  s.d.Window().Fill(9 * 1024 + 1000, 2, 30);  // into line 74
  EXPECT_EQ(s.Take(), (Bands{{69, 1}, {73, 2}}));
  // The same bytes written again change nothing.
  s.d.Window().StoreByte(5 * 1024 + 7, 1);
  EXPECT_TRUE(s.Take().empty());
  s.d.Window().StoreWord(0xFFFF, 0x0303);  // wraps: line 127's end and line 64's start
  EXPECT_EQ(s.Take(), (Bands{{64, 1}, {127, 1}}));
  uint8_t* run = s.d.Window().Span(20 * 1024, 3000);  // lines 84 to 86
  ASSERT_TRUE(run);
  std::memset(run, 4, 3000);
  s.d.Window().Base()[40 * 1024 + 1023] = 7;  // line 104, through the window's bytes
  EXPECT_EQ(s.Take(), (Bands{{84, 3}, {104, 1}}));
  // Banks shown one after another, the last still shown.
  s.Bank(0);
  s.d.Window().Fill(0, 9, 1);
  s.Bank(11);  // lines 704 to 767
  s.d.Window().Fill(65535, 9, 1);
  EXPECT_EQ(s.Take(), (Bands{{0, 1}, {767, 1}}));
  s.d.Window().Fill(0, 9, 1);
  EXPECT_EQ(s.Take(), (Bands{{704, 1}}));
  // The sink beyond the card's memory shows nothing.
  s.Bank(200);
  s.d.Window().Fill(0, 1, 65536);
  EXPECT_TRUE(s.Take().empty());
}

TEST(ChangedLines, ColoursOfTheDacRedrawWhatShowsThemOnly) {
  uint8_t colours[768] = {};
  colours[0] = 63;
  Screen1024 s;
  s.d.SetDacBlock(0, 256, colours);
  EXPECT_EQ(s.Take(), (Bands{{0, 768}}));
  s.d.SetDacBlock(0, 256, colours);  // the same colours again
  EXPECT_TRUE(s.Take().empty());

  PcDisplay direct;
  std::vector<LineBand> bands;
  direct.Vbe(0x02, 0x112, 0, 0, {});  // 24-bit 640x480
  direct.TakeChangedLines(bands);
  direct.SetDacBlock(0, 256, colours);
  direct.TakeChangedLines(bands);
  EXPECT_TRUE(bands.empty());
  direct.SetMode(0x13);
  direct.TakeChangedLines(bands);
  EXPECT_EQ(bands, (Bands{{0, 200}}));
}

TEST(ChangedLines, ModeSetsClearWhatWasWrittenWhetherOrNotItWasLookedAt) {
  PcDisplay d;
  std::vector<LineBand> bands;
  d.Vbe(0x02, 0x105, 0, 0, {});
  d.Vbe(0x05, 0, 0, 3, {});
  d.Window().Fill(100, 0xAB, 10);
  d.TakeChangedLines(bands);  // looked at
  d.Vbe(0x05, 0, 0, 9, {});
  d.Window().Base()[65535] = 0xCD;  // not looked at
  d.Vbe(0x05, 0, 0, 0, {});
  d.Window().StoreByte(0, 0xEF);
  ASSERT_EQ(d.Vram()[3 * 65536 + 105], 0xAB);
  d.Vbe(0x02, 0x101, 0, 0, {});
  EXPECT_EQ(d.Vram()[3 * 65536 + 105], 0);
  EXPECT_EQ(d.Vram()[10 * 65536 - 1], 0);
  EXPECT_EQ(d.Vram()[0], 0);
  // Keeping the memory (bit 15) clears nothing.
  d.Window().StoreByte(7, 9);
  d.Vbe(0x02, 0x8105, 0, 0, {});
  EXPECT_EQ(d.Vram()[7], 9);
  d.SetMode(0x13);
  EXPECT_EQ(d.Vram()[7], 0);
}

}  // namespace
}  // namespace flicrun
