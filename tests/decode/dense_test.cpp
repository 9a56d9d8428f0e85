// Dense deltas, whose packets the decoders take many at a time with no test between them:
// pictures of scattered changes must come out exactly on both paths and every screen
// kind, wherever the block ends, and runs that pass the window's end must wrap inside it
// as each packet taken on its own would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string_view>

#include "decode/dispatch.h"
#include "platform/simd_form.h"
#include "rig.h"

namespace flicrun::testing {
namespace {

using namespace encode;
using Bytes = std::vector<uint8_t>;

// The screens after every frame on both paths, checked to be the same.
std::vector<Bytes> PlayBoth(const Animation& a, const VideoCard& card, uint32_t keep = 2u << 20) {
  Rig cached(card, keep), uncached(card, keep);
  EXPECT_EQ(cached.Play(a, kInBuffer), 0);
  EXPECT_EQ(uncached.Play(a, kReader), 0);
  EXPECT_EQ(cached.console.output, "");
  EXPECT_EQ(uncached.console.output, "");
  EXPECT_EQ(cached.console.screens.size(), a.frames.size());
  EXPECT_TRUE(cached.console.screens == uncached.console.screens) << "the paths differ";
  return std::move(cached.console.screens);
}

TEST(DenseDeltas, ScatteredChangesLeaveThePicturesOnBothPaths) {
  // 2 % of the pixels new in every picture and a textured box moving: thousands of short
  // packets a frame, frames of several blocks at 1024 x 768, and frames that end anywhere
  // in a block as the cache's stream runs on.
  const Kind kinds[] = {
      {"320x200 FLC", 320, 200, 8, false},
      {"320x200 FLI", 320, 200, 8, true},
      {"1024x768 8-bit", 1024, 768, 8, false},
      {"hi-colour 640x480", 640, 480, 16, false},
      {"true colour 640x480", 640, 480, 24, false},
      {"32-bit", 640, 480, 24, false, ThirtyTwoBitCard()},
  };
  std::mt19937 random(13);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    PictureSequence seq{.width = k.width, .height = k.height, .depth = k.depth, .fli = k.fli};
    const uint32_t pixel = k.depth == 24 ? 3 : k.depth >= 15 ? 2 : 1;
    const uint32_t row = k.width * pixel;
    Bytes ground(size_t(row) * k.height);
    for (size_t i = 0; i < ground.size(); ++i) ground[i] = uint8_t(i / 7 % 5);
    Bytes texture(size_t(k.width / 6) * pixel * (k.height / 6));
    for (auto& t : texture) t = uint8_t(random());
    for (uint32_t p = 0; p < 7; ++p) {
      for (uint32_t j = 0; j < uint32_t(k.width) * k.height / 50; ++j) {
        const size_t at = size_t(random() % (uint32_t(k.width) * k.height)) * pixel;
        for (uint32_t b = 0; b < pixel; ++b) ground[at + b] = uint8_t(random());
      }
      Bytes picture = ground;
      const uint32_t bw = k.width / 6 * pixel, bh = k.height / 6, x0 = 3 * p * pixel, y0 = 2 * p;
      for (uint32_t y = 0; y < bh; ++y)
        std::copy_n(&texture[size_t(y) * bw], bw, &picture[size_t(y0 + y) * row + x0]);
      seq.pictures.push_back(std::move(picture));
    }
    if (k.depth == 8) {
      Palette palette{};
      for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 7);
      seq.palettes = {palette};
    }
    const std::vector<Bytes> screens = PlayBoth(AnimationFromPictures(seq), k.card);
    ASSERT_EQ(screens.size(), seq.pictures.size() + 1);
    for (size_t f = 0; f < screens.size(); ++f) {
      const Bytes& want = seq.pictures[f % seq.pictures.size()];
      const Bytes& got = screens[f];
      if (k.card.modes.size() == 2) {
        for (size_t i = 0; i < size_t(k.width) * k.height; ++i)
          ASSERT_TRUE(std::equal(&want[3 * i], &want[3 * i + 3], &got[4 * i]) && got[4 * i + 3] == 0)
              << f << " " << i;
      } else {
        ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "frame " << f;
      }
    }
  }
}

TEST(DenseDeltas, WordDeltasInTheFormAskedFor) {
  // The entries of this program under FLICRUN_SIMD test the lower forms on a processor
  // that has a higher one only if the decoders follow it.
  const char* asked = std::getenv("FLICRUN_SIMD");
  const SimdForm best = ProcessorSimdForm();
  SimdForm want = best;
  if (asked && std::string_view(asked) == "plain") want = SimdForm::kPlain;
  if (asked && std::string_view(asked) == "avx2" && best > SimdForm::kAvx2) want = SimdForm::kAvx2;
  EXPECT_EQ(WordDeltaForm(), want);
  EXPECT_EQ(DirectWordDeltaForm(), want);
}

TEST(DenseDeltas, WordDeltaRunsOfEveryLengthAndKindFarApartAndClose) {
  // Every count a packet can hold, fill and copy in turn, each after a skip of 0 to 3
  // units: the short runs written in one store and the long ones in pieces that meet at
  // their end, at every place in a pixel's pattern. Then lines of short runs close
  // together, which are written exactly instead. On 8-bit VESA screens (runs of words),
  // 2, 3 and 4-byte ones; the lines that cross a bank boundary on the way are placed
  // pixel by pixel.
  struct WordKind {
    const char* name;
    uint16_t depth;
    uint32_t shown, stored;  // bytes of a unit: a word on 8-bit screens, else a pixel
    VideoCard card;
  };
  for (const WordKind& d : {WordKind{"8-bit", 8, 2, 2, VideoCard::Standard()},
                            WordKind{"hi-colour", 16, 2, 2, VideoCard::Standard()},
                            WordKind{"true colour", 24, 3, 3, VideoCard::Standard()},
                            WordKind{"32-bit", 24, 4, 3, ThirtyTwoBitCard()}}) {
    SCOPED_TRACE(d.name);
    const bool words = d.depth == 8;
    constexpr uint32_t kWidth = 640, kHeight = 480;
    const uint32_t row = words ? kWidth : kWidth * d.shown;
    const uint32_t units = row / d.shown;  // in a line
    Bytes want(size_t(row) * kHeight, 0);
    std::vector<WordLine> lines(1);
    uint32_t x = 0, y = 0;  // in units, of the line being filled
    uint8_t value = 1;
    auto add = [&](int32_t k, bool fill, uint8_t skip) {
      // An 8-bit word delta skips bytes, the others pixels.
      const uint32_t skipped = words ? (skip + 1) / 2 : skip;
      if (words) skip = uint8_t(2 * skipped);
      if (x + skipped + k > units) {
        lines.push_back({});
        x = 0;
        ++y;
      }
      DeltaPacket p{skip, int8_t(fill ? -k : k), Ramp(fill ? d.stored : size_t(k) * d.stored, value, 3)};
      value = uint8_t(value + 37);
      x += skipped;
      for (int32_t i = 0; i < k; ++i, ++x) {
        const uint8_t* unit = &p.bytes[fill ? 0 : size_t(i) * d.stored];
        std::copy_n(unit, d.stored, &want[size_t(y) * row + size_t(x) * d.shown]);
      }
      lines.back().packets.push_back(std::move(p));
    };
    for (int32_t k = 1; k <= 128; ++k)
      for (const bool fill : {true, false})
        if (fill || k < 128) add(k, fill, uint8_t(k % 4));
    lines.push_back({});
    x = 0;
    ++y;
    for (int32_t i = 0; i < 3000; ++i) add(1 + i % 5, i % 3 == 0, uint8_t(i % 2));
    ASSERT_LT(y, kHeight);
    Animation a;
    a.width = kWidth;
    a.height = kHeight;
    a.depth = d.depth;
    const Chunk chunk = words ? Chunk{kWordDelta, WordDeltaPayload(lines)}
                              : Chunk{kDirectWordDelta, DirectWordDeltaPayload(lines)};
    a.frames = {Frame{}, Frame{.chunks = {chunk}}};
    const std::vector<Bytes> screens = PlayBoth(a, d.card, uint32_t(want.size()));
    ASSERT_EQ(screens.size(), 2u);
    ASSERT_EQ(screens[1].size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_EQ(screens[1][i], want[i]) << "line " << i / row << ", byte " << i % row;
  }
}

// ---- runs past the window's end ---------------------------------------------------------

// What the window holds after runs written at 16-bit offsets, wrapping: the model the
// decoders follow, packet by packet.
struct Window {
  Bytes bytes = Bytes(65536, 0);
  void Put(uint32_t offset, const Bytes& run) {
    for (size_t i = 0; i < run.size(); ++i) bytes[(offset + i) & 0xFFFF] = run[i];
  }
};

Bytes Repeat(const Bytes& unit, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// Word-delta (7) and direct word-delta (27) packets of one line from window offset `base`
// on, screen pixels of `shown` bytes (1 for the 8-bit word delta, whose runs are words).
void PutDeltaLine(Window& w, uint32_t base, const std::vector<DeltaPacket>& packets, uint32_t shown,
                  uint32_t stored, bool words) {
  uint32_t x = 0;
  for (const DeltaPacket& p : packets) {
    x += p.skip * shown;
    Bytes run;
    if (words) {
      run = p.n < 0 ? Repeat(p.bytes, size_t(-p.n)) : p.bytes;
    } else if (p.n < 0) {
      Bytes pixel = p.bytes;
      pixel.resize(shown, 0);
      run = Repeat(pixel, size_t(-p.n));
    } else {
      for (int i = 0; i < p.n; ++i) {
        Bytes pixel(p.bytes.begin() + i * stored, p.bytes.begin() + (i + 1) * stored);
        pixel.resize(shown, 0);
        run.insert(run.end(), pixel.begin(), pixel.end());
      }
    }
    w.Put(base + x, run);
    x += uint32_t(run.size());
  }
}

TEST(DenseDeltas, RunsPastTheWindowsEndWrapInsideIt) {
  struct Case {
    const char* name = "";
    uint16_t width = 0, height = 0, depth = 8;
    VideoCard card;
    Chunk chunk;
    Window want;
  };
  std::vector<Case> cases;
  auto add = [&cases](const char* name, uint16_t width, uint16_t height, uint16_t depth, VideoCard card,
                      Chunk chunk, Window want) {
    Case c;
    c.name = name;
    c.width = width;
    c.height = height;
    c.depth = depth;
    c.card = std::move(card);
    c.chunk = std::move(chunk);
    c.want = std::move(want);
    cases.push_back(std::move(c));
  };

  // Word delta on the 320 x 200 screen: lines 198 and 199 run on past FFFFh.
  {
    std::vector<DeltaPacket> run_on(7, DeltaPacket{255, 1, {0xA1, 0xA2}});
    std::vector<DeltaPacket> l198 = run_on, l199 = run_on;
    l198.push_back({200, -128, {0xB1, 0xB2}});  // a fill across the end
    l199.push_back({0, 127, Ramp(254)});        // a copy across the end
    l199.push_back({10, -100, {0xC1, 0xC2}});   // and one wholly past it
    Window w;
    PutDeltaLine(w, 198 * 320, l198, 1, 1, true);
    PutDeltaLine(w, 199 * 320, l199, 1, 1, true);
    std::vector<WordLine> lines{{{-198}, l198}, {{}, l199}};
    add("word delta, 320x200", 320, 200, 8, VideoCard::Standard(),
        Chunk{kWordDelta, WordDeltaPayload(lines)}, w);
  }
  // Line delta on the 320 x 200 screen.
  {
    std::vector<DeltaPacket> l198(8, DeltaPacket{255, 1, {0xD1}}), l199(7, DeltaPacket{255, 1, {0xD4}});
    l198.push_back({100, -128, {0xD2}});
    l199.push_back({60, 127, Ramp(127, 0x40)});
    l199.push_back({3, -90, {0xD3}});
    Window w;
    for (auto [base, packets] : {std::pair{198u * 320, l198}, std::pair{199u * 320, l199}}) {
      uint32_t x = 0;
      for (const DeltaPacket& p : packets) {
        x += p.skip;
        const Bytes run = p.n < 0 ? Bytes(size_t(-p.n), p.bytes[0]) : p.bytes;
        w.Put(base + x, run);
        x += uint32_t(run.size());
      }
    }
    std::vector<DeltaLine> lines{{l198}, {l199}};
    add("line delta, 320x200", 320, 200, 8, VideoCard::Standard(),
        Chunk{kLineDelta, LineDeltaPayload(198, lines)}, w);
  }
  // Byte run on the 320 x 200 screen: line 199's runs go on past FFFFh.
  {
    std::vector<RunLine> lines(200);
    Window w;
    uint32_t x = 199 * 320;
    for (int i = 0; i < 14; ++i) {
      lines[199].packets.push_back({127, {uint8_t(0x10 + i)}});
      w.Put(x, Bytes(127, uint8_t(0x10 + i)));
      x += 127;
    }
    lines[199].packets.push_back({-128, Ramp(128, 0x80)});
    w.Put(x, Ramp(128, 0x80));
    x += 128;
    lines[199].packets.push_back({100, {0xEE}});
    w.Put(x, Bytes(100, 0xEE));
    add("byte run, 320x200", 320, 200, 8, VideoCard::Standard(),
        Chunk{kByteRun, ByteRunPayload(lines)}, w);
  }
  // Byte run: line 150 of 255 long runs, 32554 bytes from 48000 on, which runs on past
  // FFFFh too.
  {
    std::vector<RunLine> lines(200);
    Window w;
    uint32_t x = 150 * 320;
    for (int i = 0; i < 255; ++i) {
      const bool literal = i % 3 == 0;
      const Bytes run = literal ? Ramp(128, uint8_t(i)) : Bytes(127, uint8_t(i));
      lines[150].packets.push_back(literal ? RunPacket{-128, run} : RunPacket{127, {uint8_t(i)}});
      w.Put(x, run);
      x += uint32_t(run.size());
    }
    add("byte run, a long line", 320, 200, 8, VideoCard::Standard(),
        Chunk{kByteRun, ByteRunPayload(lines)}, w);
  }
  // Word delta on a VESA screen: 640 x 480 line 101 (64640) lies in bank 0; its runs wrap
  // to bank 0's start, not into bank 1.
  {
    std::vector<DeltaPacket> l101(3, DeltaPacket{255, 1, {0xA5, 0xA6}});
    l101.push_back({0, 127, Ramp(254)});
    l101.push_back({5, -20, {0xA7, 0xA8}});
    Window w;
    PutDeltaLine(w, 101 * 640, l101, 1, 1, true);
    std::vector<WordLine> lines{{{-101}, l101}};
    add("word delta, 640x480", 640, 480, 8, VideoCard::Standard(),
        Chunk{kWordDelta, WordDeltaPayload(lines)}, w);
  }
  // Direct word delta: lines that lie in bank 0, near its end, at 2, 3 and 4 bytes a pixel.
  struct DirectLine {
    const char* name;
    uint16_t depth;
    uint32_t shown, stored, line, bytes_per_line;
    VideoCard card;
  };
  for (const DirectLine& d : {DirectLine{"hi-colour", 16, 2, 2, 50, 1280, VideoCard::Standard()},
                              DirectLine{"true colour", 24, 3, 3, 33, 1920, VideoCard::Standard()},
                              DirectLine{"32-bit", 24, 4, 3, 24, 2560, ThirtyTwoBitCard()}}) {
    std::vector<DeltaPacket> packets;
    uint32_t offset = d.line * d.bytes_per_line;
    while (offset + 320 * d.shown <= 65536) {
      packets.push_back({255, 1, Ramp(d.stored, uint8_t(0x20 + packets.size()))});
      offset += 256 * d.shown;
    }
    // A copy of 127 pixels from 64 pixels before the end on, and a fill wholly past it.
    packets.push_back({uint8_t((65536 - 64 * d.shown - offset) / d.shown), 127, Ramp(127 * d.stored, 0x30)});
    packets.push_back({1, -100, Ramp(d.stored, 0x70)});
    Window w;
    PutDeltaLine(w, d.line * d.bytes_per_line, packets, d.shown, d.stored, false);
    std::vector<WordLine> lines{{{int16_t(-int32_t(d.line))}, packets}};
    add(d.name, 640, 480, d.depth, d.card,
        Chunk{kDirectWordDelta, DirectWordDeltaPayload(lines)}, w);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Animation a;
    a.width = c.width;
    a.height = c.height;
    a.depth = c.depth;
    a.frames = {Frame{}, Frame{.chunks = {c.chunk}}};
    const std::vector<Bytes> screens = PlayBoth(a, c.card, 65536 * 2);
    ASSERT_EQ(screens.size(), 2u);
    const Bytes& got = screens[1];
    EXPECT_TRUE(std::equal(c.want.bytes.begin(), c.want.bytes.end(), got.begin())) << "bank 0";
    EXPECT_TRUE(std::all_of(got.begin() + 65536, got.end(), [](uint8_t b) { return b == 0; }))
        << "nothing reaches bank 1";
  }
}

}  // namespace
}  // namespace flicrun::testing
