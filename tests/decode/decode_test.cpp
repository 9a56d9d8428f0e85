// The chunk decoders and the frame dispatch, played through the whole player on the test
// platform. Fixtures sit in the ring frame, which the cache serves on the in-buffer path
// and /NOXMS serves from the file on the reader path; every screen check runs on both.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "rig.h"

namespace flicrun::testing {
namespace {

using namespace encode;
using Bytes = std::vector<uint8_t>;

Bytes ReadSample(const std::string& name) {
  std::ifstream in(std::string(FLICRUN_SAMPLES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Animation Anim(uint16_t width, uint16_t height, uint16_t depth, std::vector<Chunk> first,
               std::vector<Chunk> ring) {
  Animation a;
  a.width = width;
  a.height = height;
  a.depth = depth;
  a.frames = {Frame{.chunks = std::move(first)}, Frame{.chunks = std::move(ring)}};
  return a;
}

Chunk ByteRun(std::vector<RunLine> lines) { return {kByteRun, ByteRunPayload(lines)}; }
Chunk DirectRun(std::vector<RunLine> lines) { return {kDirectByteRun, DirectByteRunPayload(lines)}; }

// `height` lines, line `line` replaced by `record`, the others with no packets.
std::vector<RunLine> OnlyLine(uint16_t height, uint16_t line, RunLine record) {
  std::vector<RunLine> lines(height);
  lines[line] = std::move(record);
  return lines;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

// Plays on both paths; returns the screens after each frame of each, after checking the
// run ended cleanly and both paths left the same screens.
struct BothPaths {
  std::vector<Bytes> in_buffer, reader;
};
BothPaths PlayBoth(const Animation& a, VideoCard card = VideoCard::Standard()) {
  Rig cached(card), uncached(card);
  EXPECT_EQ(cached.Play(a, kInBuffer), 0);
  EXPECT_EQ(uncached.Play(a, kReader), 0);
  EXPECT_EQ(cached.console.output, "");
  EXPECT_EQ(uncached.console.output, "");
  EXPECT_EQ(cached.console.screens.size(), a.frames.size());
  EXPECT_TRUE(cached.console.screens == uncached.console.screens) << "the paths differ";
  return {std::move(cached.console.screens), std::move(uncached.console.screens)};
}
// The screen after the ring frame, the same on both paths.
Bytes RingScreen(const Animation& a, VideoCard card = VideoCard::Standard()) {
  BothPaths both = PlayBoth(a, std::move(card));
  return both.in_buffer.empty() ? Bytes{} : both.in_buffer.back();
}

TEST(DecodeSamples, PlayToTheEndAlikeOnBothPaths) {
  Bytes file = ReadSample("2422.flc");
  ASSERT_FALSE(file.empty());
  Rig cached(VideoCard::Standard(), 65536), uncached(VideoCard::Standard(), 65536);
  EXPECT_EQ(cached.Play(file), 0);
  EXPECT_EQ(uncached.Play(file, kReader), 0);
  EXPECT_EQ(cached.console.output, "");
  EXPECT_EQ(uncached.console.output, "");
  EXPECT_EQ(cached.console.screens.size(), 28u);
  EXPECT_EQ(cached.console.screens, uncached.console.screens);
}

// ---- byte run (15) ------------------------------------------------------------------------

TEST(DecodeByteRun, PacketsOnTheLinearScreen) {
  std::vector<RunLine> fill(200, RunLine{{{127, {0x11}}, {127, {0x11}}, {66, {0x11}}}});
  std::vector<RunLine> lines(200);
  lines[1] = {{{127, {0x0A}}}};                  // 7Fh: 127 copies
  lines[2] = {{{-128, Ramp(128)}}};              // 80h: 128 literal bytes
  lines[3] = {{{0, {}}, {-1, {0x55}}}};          // 0 writes nothing; FFh: one literal byte
  for (int i = 0; i < 255; ++i) lines[4].packets.push_back({1, {uint8_t(i)}});  // 255 packets
  Bytes s = RingScreen(Anim(320, 200, 8, {ByteRun(fill)}, {ByteRun(lines)}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 0, 320), Bytes(320, 0x11)) << "a line of no packets is left alone";
  EXPECT_EQ(Slice(s, 320, 128), (Bytes(127, 0x0A) + Bytes{0x11}));
  EXPECT_EQ(Slice(s, 640, 129), Ramp(128) + Bytes{0x11});
  EXPECT_EQ(Slice(s, 960, 2), (Bytes{0x55, 0x11}));
  EXPECT_EQ(Slice(s, 1280, 256), Ramp(255, 0) + Bytes{0x11});
}

TEST(DecodeByteRun, SmallPictureStartsAtTheLinearScreensLeftEdge) {
  // 300 x 180 is centred 10 lines down; OriginX is not added on this screen.
  std::vector<RunLine> lines(180);
  lines[0] = {{{5, {7}}}};
  lines[179] = {{{-3, {1, 2, 3}}}};
  Bytes s = RingScreen(Anim(300, 180, 8, {}, {ByteRun(lines)}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 10 * 320, 6), (Bytes{7, 7, 7, 7, 7, 0}));
  EXPECT_EQ(Slice(s, 189 * 320, 4), (Bytes{1, 2, 3, 0}));
  EXPECT_EQ(Slice(s, 9 * 320, 320), Bytes(320, 0));
}

TEST(DecodeByteRun, OneBitLinesStartAtTheirOrigin) {
  // 256 pixels on mode 0Dh: 32 of the 40 bytes a line, 4 bytes in.
  std::vector<RunLine> lines(200);
  lines[0] = {{{-3, {0x81, 0x42, 0x24}}}};
  lines[199] = {{{32, {0xF0}}}};
  Bytes s = RingScreen(Anim(256, 200, 1, {}, {ByteRun(lines)}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 0, 8), (Bytes{0, 0, 0, 0, 0x81, 0x42, 0x24, 0}));
  EXPECT_EQ(Slice(s, 199 * 40, 40), Bytes(4, 0) + Bytes(32, 0xF0) + Bytes(4, 0));
}

struct BankLine {
  const char* name;
  uint16_t width, height;  // the picture, which fills the screen
  uint16_t line;           // a line that crosses into the next bank, or ends a bank
};
const BankLine kBankLines[] = {
    {"640 bytes, line 102 crosses", 640, 480, 102},
    {"640 bytes, line 101 lies in bank 0", 640, 480, 101},
    {"1024 bytes, line 63 ends on bank 0's last byte", 1024, 768, 63},
};

TEST(DecodeByteRun, LinesAtBankBoundariesOnVesa) {
  for (const BankLine& c : kBankLines) {
    SCOPED_TRACE(c.name);
    Bytes literal = Ramp(c.width, 3, 7);
    RunLine record;
    for (uint16_t x = 0; x < c.width; x += 128)
      record.packets.push_back({-128, Slice(literal, x, 128)});
    Bytes s = RingScreen(Anim(c.width, c.height, 8, {}, {ByteRun(OnlyLine(c.height, c.line, record))}));
    ASSERT_FALSE(s.empty());
    const size_t at = size_t(c.line) * c.width;
    EXPECT_EQ(Slice(s, at, c.width), literal);
    EXPECT_EQ(s[at - 1], 0);
    EXPECT_EQ(s[at + c.width], 0);
  }
}

TEST(DecodeByteRun, CrossingLineIsWrittenThePicturesWidth) {
  // 640x480 line 102 goes through LineBuffer: bytes past the width stay off the screen.
  RunLine record{{{127, {9}}, {127, {9}}, {127, {9}}, {127, {9}}, {127, {9}}, {127, {9}}}};
  Bytes s = RingScreen(Anim(640, 480, 8, {}, {ByteRun(OnlyLine(480, 102, record))}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 102 * 640, 640), Bytes(640, 9));
  EXPECT_EQ(s[103 * 640], 0);
  // Line 100 is decoded in place: all its bytes are written, past its end too.
  Bytes t = RingScreen(Anim(640, 480, 8, {}, {ByteRun(OnlyLine(480, 100, record))}));
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(Slice(t, 100 * 640, 763), Bytes(762, 9) + Bytes{0});
  // A crossing line of no packets is still written, with what LineBuffer holds: nothing
  // yet in the first frame; in the ring frame what a crossing line further down left.
  std::vector<RunLine> lines(480, RunLine{{{127, {4}}, {127, {4}}, {127, {4}}, {127, {4}}, {127, {4}}, {5, {4}}}});
  lines[102] = {};
  std::vector<RunLine> ring(480);
  ring[102] = {{{3, {5}}}};
  BothPaths both = PlayBoth(Anim(640, 480, 8, {ByteRun(lines)}, {ByteRun(ring)}));
  ASSERT_EQ(both.in_buffer.size(), 2u);
  EXPECT_EQ(Slice(both.in_buffer[0], 101 * 640, 640), Bytes(640, 4));
  EXPECT_EQ(Slice(both.in_buffer[0], 102 * 640, 640), Bytes(640, 0));
  EXPECT_EQ(Slice(both.in_buffer[1], 102 * 640, 640), Bytes(3, 5) + Bytes(637, 4));
}

TEST(DecodeByteRun, CrossingLineLongerThanLineBufferDropsTheRest) {
  // 255 literal runs of 128 bytes: 32640 bytes for a 32000-byte LineBuffer. The line is
  // still written the picture's width, and the next line's record is read where it lies.
  RunLine record;
  for (int i = 0; i < 255; ++i) record.packets.push_back({-128, Ramp(128, uint8_t(i))});
  std::vector<RunLine> lines = OnlyLine(480, 102, record);
  lines[103] = {{{2, {0x66}}}};
  Bytes s = RingScreen(Anim(640, 480, 8, {}, {ByteRun(lines)}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 102 * 640, 128), Ramp(128, 0));
  EXPECT_EQ(Slice(s, 102 * 640 + 512, 128), Ramp(128, 4));
  EXPECT_EQ(Slice(s, 103 * 640, 3), (Bytes{0x66, 0x66, 0}));
}

TEST(DecodeByteRun, StatedSizeOneByteLargerIsNotRead) {
  // The last chunk of the ring frame claims a byte past the frame's end.
  Chunk run = ByteRun(OnlyLine(200, 0, {{{2, {5}}}}));
  run.size_adjust = 1;
  Chunk mark = ByteRun(OnlyLine(200, 1, {{{1, {6}}}}));
  mark.size_adjust = 1;
  Bytes s = RingScreen(Anim(320, 200, 8, {}, {run, mark}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 0, 3), (Bytes{5, 5, 0}));
  EXPECT_EQ(Slice(s, 320, 2), (Bytes{6, 0}));
}

// ---- line delta (12) ----------------------------------------------------------------------

TEST(DecodeLineDelta, PacketsOnTheLinearScreen) {
  std::vector<DeltaLine> lines(4);
  lines[0] = {{{255, 0, {}}, {0, -1, {9}}}};         // skip 255 writes nothing; FFh once
  lines[1] = {{{0, -128, {4}}, {0, 127, Ramp(127)}}};  // 80h: 128 times; 7Fh: 127 copied
  for (int i = 0; i < 200; ++i) lines[2].packets.push_back({0, 1, {uint8_t(i)}});
  lines[3] = {{{3, -5, {6}}}};                       // a repeat of 5 from column 3
  // 320 x 180 is centred at line 10; the first record is picture line 5: screen line 15.
  Bytes s = RingScreen(Anim(320, 180, 8, {}, {{kLineDelta, LineDeltaPayload(5, lines)}}));
  ASSERT_FALSE(s.empty());
  const size_t l = 15 * 320;
  EXPECT_EQ(Slice(s, l + 254, 3), (Bytes{0, 9, 0}));
  EXPECT_EQ(Slice(s, l + 320, 256), Bytes(128, 4) + Ramp(127) + Bytes{0});
  EXPECT_EQ(Slice(s, l + 640, 201), Ramp(200, 0) + Bytes{0});
  EXPECT_EQ(Slice(s, l + 960, 9), (Bytes{0, 0, 0, 6, 6, 6, 6, 6, 0}));
  EXPECT_EQ(Slice(s, 14 * 320, 320), Bytes(320, 0));
}

TEST(DecodeLineDelta, EmptyChunkAndEmptyRecords) {
  Chunk none{kLineDelta, LineDeltaPayload(0, std::vector<DeltaLine>{})};
  std::vector<DeltaLine> lines(2);
  lines[1] = {{{1, 1, {8}}}};
  Bytes s = RingScreen(Anim(320, 200, 8, {}, {none, {kLineDelta, LineDeltaPayload(7, lines)}}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 7 * 320, 320), Bytes(320, 0));
  EXPECT_EQ(Slice(s, 8 * 320, 3), (Bytes{0, 8, 0}));
}

TEST(DecodeLineDelta, OneBitRecordsStartAtTheOrigin) {
  // 512 x 400 on mode 11h: OriginX 8 bytes, OriginY 40 lines; skip 3 lands on 3211.
  std::vector<DeltaLine> lines{{{{3, 2, {0xAB, 0xCD}}}}};
  Bytes s = RingScreen(Anim(512, 400, 1, {}, {{kLineDelta, LineDeltaPayload(0, lines)}}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 3210, 4), (Bytes{0, 0xAB, 0xCD, 0}));
}

// ---- word delta (7) -----------------------------------------------------------------------

TEST(DecodeWordDelta, LinesAndPacketsOnTheLinearScreen) {
  std::vector<WordLine> lines(5);
  lines[0] = {{-5}, {{3, 1, {0xA1, 0xA2}}}};  // line 5 only; skip 3 puts the word at 3, 4
  lines[1] = {{}, {}};                        // line 6: a line of no packets
  for (int i = 0; i < 299; ++i) lines[2].packets.push_back({1, 0, {}});  // 300 packets
  lines[2].packets.push_back({1, -1, {0x77, 0x78}});
  lines[3] = {{}, {{0, -128, {0x33, 0x44}}}};  // 80h: the word 128 times
  lines[4] = {{}, {{0, 127, Ramp(254)}}};      // 7Fh: 127 words copied
  Bytes s = RingScreen(Anim(320, 200, 8, {}, {{kWordDelta, WordDeltaPayload(lines)}}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 0, 5 * 320), Bytes(5 * 320, 0)) << "skipped lines";
  EXPECT_EQ(Slice(s, 5 * 320, 6), (Bytes{0, 0, 0, 0xA1, 0xA2, 0}));
  EXPECT_EQ(Slice(s, 6 * 320, 320), Bytes(320, 0));
  EXPECT_EQ(Slice(s, 7 * 320 + 299, 4), (Bytes{0, 0x77, 0x78, 0}));
  Bytes fill;
  for (int i = 0; i < 128; ++i) fill.insert(fill.end(), {0x33, 0x44});
  EXPECT_EQ(Slice(s, 8 * 320, 257), fill + Bytes{0});
  EXPECT_EQ(Slice(s, 9 * 320, 255), Ramp(254) + Bytes{0});
}

TEST(DecodeWordDelta, LinearScreenTakesEveryNegativeWordAsASkip) {
  // -1001 skips 1001 lines there: offsets stay 16-bit, so line 1001 + 2 lands at
  // (1003 x 320) mod 65536.
  std::vector<WordLine> lines{{{-1001, -2}, {{0, 1, {0x5A, 0x5B}}}}};
  Bytes s = RingScreen(Anim(320, 200, 8, {}, {{kWordDelta, WordDeltaPayload(lines)}}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, (1003 * 320) % 65536, 2), (Bytes{0x5A, 0x5B}));
}

TEST(DecodeWordDelta, EndOfChunkSkipOnlyOnTheLinearReaderPath) {
  // The chunk states 2 bytes more than its packets use. The reader path skips them; the
  // in-buffer path reads them as the start of the next chunk header.
  Chunk delta{kWordDelta, WordDeltaPayload(std::vector<WordLine>{{{}, {{0, 1, {1, 2}}}}})};
  delta.payload.insert(delta.payload.end(), {0, 0});
  Chunk after = ByteRun(OnlyLine(200, 1, {{{1, {3}}}}));
  Animation a = Anim(320, 200, 8, {}, {delta, after});

  Rig reader;
  EXPECT_EQ(reader.Play(a, kReader), 0);
  EXPECT_EQ(reader.console.output, "");
  ASSERT_EQ(reader.console.screens.size(), 2u);
  EXPECT_EQ(Slice(reader.console.screens[1], 0, 2), (Bytes{1, 2}));
  EXPECT_EQ(reader.console.screens[1][320], 3);

  Rig in_buffer;
  EXPECT_EQ(in_buffer.Play(a, kInBuffer), 0);
  // Header read: 00 00 and the next chunk's size bytes: size 0x00..0000, type 0.
  EXPECT_EQ(in_buffer.console.output, "Unrecognized chunk type, 0 in frame 1/chunk 2 of 1.\n");
}

TEST(DecodeWordDelta, VesaLineWordsAndTheMinus1000Rule) {
  std::vector<WordLine> lines(3);
  lines[0] = {{-1001, int16_t(0x8000), -100}, {{0, 1, {1, 2}}}};  // ignored, ignored, line 100
  lines[1] = {{-1000}, {{0, 1, {9, 8}}}};                         // line 101 + 1000
  for (int i = 0; i < 299; ++i) lines[2].packets.push_back({1, 0, {}});  // line 1102
  lines[2].packets.push_back({1, 1, {0x61, 0x62}});
  Bytes s = RingScreen(Anim(640, 480, 8, {}, {{kWordDelta, WordDeltaPayload(lines)}}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 0, 100 * 640), Bytes(100 * 640, 0));
  EXPECT_EQ(Slice(s, 100 * 640, 3), (Bytes{1, 2, 0}));
  EXPECT_EQ(Slice(s, 1101 * 640, 3), (Bytes{9, 8, 0}));
  EXPECT_EQ(Slice(s, 1102 * 640 + 299, 4), (Bytes{0, 0x61, 0x62, 0}));
}

TEST(DecodeWordDelta, WordsAcrossABankBoundary) {
  // 640x480 line 102 starts at 65280: a fill of 4 words at x = 254 starts at 65534.
  std::vector<WordLine> fill{{{-102}, {{254, -4, {0xC1, 0xC2}}}}};
  Bytes s = RingScreen(Anim(640, 480, 8, {}, {{kWordDelta, WordDeltaPayload(fill)}}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 65533, 10), (Bytes{0, 0xC1, 0xC2, 0xC1, 0xC2, 0xC1, 0xC2, 0xC1, 0xC2, 0}));
  // A copied word at x = 255 is split: 65535 in bank 0, 65536 in bank 1.
  std::vector<WordLine> copy{{{-102}, {{255, 1, {0xD1, 0xD2}}, {0, 2, {1, 2, 3, 4}}}}};
  Bytes t = RingScreen(Anim(640, 480, 8, {}, {{kWordDelta, WordDeltaPayload(copy)}}));
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(Slice(t, 65534, 8), (Bytes{0, 0xD1, 0xD2, 1, 2, 3, 4, 0}));
}

TEST(DecodeWordDelta, NoLinesChangesNothing) {
  for (int16_t count : {0, -3}) {
    Chunk none{kWordDelta, WordDeltaPayload(std::vector<WordLine>{{{}, {{0, 1, {7, 7}}}}}, count)};
    Bytes s = RingScreen(Anim(320, 200, 8, {}, {none}));
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(Slice(s, 0, 2), (Bytes{0, 0}));
  }
}

// ---- literal (16) and skipped chunks (18, 30) -------------------------------------------

TEST(DecodeLiteral, WholeLinearScreen) {
  Bytes picture = Ramp(320 * 200, 0, 3);
  Bytes s = RingScreen(Anim(320, 200, 8, {}, {{kLiteral, LiteralPayload(picture)}}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 0, 64000), picture);
}

TEST(DecodeLiteral, SmallPictureOnTheLinearScreen) {
  Bytes picture = Ramp(300 * 180, 1, 1);
  Bytes s = RingScreen(Anim(300, 180, 8, {}, {{kLiteral, LiteralPayload(picture)}}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 10 * 320, 300), Slice(picture, 0, 300));
  EXPECT_EQ(s[10 * 320 + 300], 0);
  EXPECT_EQ(Slice(s, 189 * 320, 300), Slice(picture, 179 * 300, 300));
  EXPECT_EQ(s[190 * 320], 0);
}

TEST(DecodeLiteral, VesaLinesAtBankBoundaries) {
  for (const BankLine& c : kBankLines) {
    SCOPED_TRACE(c.name);
    Bytes picture = Ramp(size_t(c.width) * c.height, 5, 11);
    Bytes s = RingScreen(Anim(c.width, c.height, 8, {}, {{kLiteral, LiteralPayload(picture)}}));
    ASSERT_FALSE(s.empty());
    const size_t at = size_t(c.line - 1) * c.width;
    EXPECT_EQ(Slice(s, at, 3 * c.width), Slice(picture, at, 3 * c.width));
  }
}

TEST(DecodeLiteral, OneBitPictureIsWidthDiv8BytesALine) {
  // 256 x 200 on mode 0Dh: 32 bytes a line, 4 bytes in, 40 bytes apart.
  Bytes picture = Ramp(32 * 200, 1, 1);
  Bytes s = RingScreen(Anim(256, 200, 1, {}, {{kLiteral, LiteralPayload(picture)}}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 0, 37), Bytes(4, 0) + Slice(picture, 0, 32) + Bytes{0});
  EXPECT_EQ(Slice(s, 199 * 40 + 4, 32), Slice(picture, 199 * 32, 32));
}

TEST(DecodeSkipChunk, StampsAndLabelsArePassedOverOnEveryScreen) {
  struct Case {
    uint16_t width, height, depth;
    size_t at;  // where the byte run after the skipped chunks writes line 0
  };
  for (Case c : {Case{320, 200, 8, 0}, Case{640, 480, 8, 0}, Case{256, 200, 1, 4}}) {
    SCOPED_TRACE(c.width);
    Chunk mark = ByteRun(OnlyLine(c.height, 0, {{{2, {0x3C}}}}));
    Bytes s = RingScreen(Anim(c.width, c.height, c.depth, {},
                              {FillerChunk(kStamp, 0), FillerChunk(kLabel, 1000), mark}));
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(Slice(s, c.at, 3), (Bytes{0x3C, 0x3C, 0}));
  }
}

// ---- direct colour (25, 27) ---------------------------------------------------------------

TEST(DecodeDirectByteRun, HiColourRunsAndBankCrossing) {
  // 640x480 in 15 bits, 1280 bytes a line: line 51 starts at 65280 and crosses.
  std::vector<RunLine> first(480);
  first[1] = {{{1, {0xEE, 0xEF}}}};
  std::vector<RunLine> lines(480);
  lines[0] = {{{3, {0x34, 0x12}}}};
  lines[51] = {{{-128, Ramp(256)}, {-2, {0xA0, 0xA1, 0xA2, 0xA3}}, {0, {}}}};
  Bytes s = RingScreen(Anim(640, 480, 16, {DirectRun(first)}, {DirectRun(lines)}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 0, 8), (Bytes{0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0, 0}));
  EXPECT_EQ(Slice(s, 1280, 3), (Bytes{0xEE, 0xEF, 0})) << "a line of no packets is left alone";
  EXPECT_EQ(Slice(s, 65280, 256), Ramp(256));
  EXPECT_EQ(Slice(s, 65536, 5), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0})) << "pixel 128: bank 1, 0";
}

TEST(DecodeDirectByteRun, TrueColourPixelSplitOverABank) {
  // 640x480 in 24 bits, 1920 bytes a line: pixel 85 of line 34 starts at 65535.
  std::vector<RunLine> lines(480);
  lines[34] = {{{85, {1, 2, 3}}, {1, {0xA, 0xB, 0xC}}, {1, {4, 5, 6}}}};
  Bytes s = RingScreen(Anim(640, 480, 24, {}, {DirectRun(lines)}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 65532, 9), (Bytes{1, 2, 3, 0xA, 0xB, 0xC, 4, 5, 6}));
}

// A 320x200 true-colour picture on the 32-bit card: 2560 bytes a line, centred 640 bytes
// in and 140 lines down. The first frame makes every byte of the picture FFh, so the
// widening zero bytes show.
constexpr size_t kWideLine0 = 140 * 2560 + 640;
Chunk WhitePicture32() { return {kLiteral, Bytes(320 * 200 * 4, 0xFF)}; }

TEST(DecodeDirectByteRun, ThirtyTwoBitWideningAddsAZeroByte) {
  std::vector<RunLine> lines(200);
  lines[0] = {{{-2, {1, 2, 3, 4, 5, 6}}, {2, {7, 8, 9}}}};
  Bytes s = RingScreen(Anim(320, 200, 24, {WhitePicture32()}, {DirectRun(lines)}), ThirtyTwoBitCard());
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, kWideLine0, 17),
            (Bytes{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 7, 8, 9, 0, 0xFF}));
}

TEST(DecodeDirectWordDelta, LineWordsAndPackets) {
  std::vector<WordLine> lines(3);
  lines[0] = {{-5}, {{1, 1, {0x11, 0x22}}, {2, -3, {0x33, 0x44}}}};  // line 5, two packets
  lines[1] = {{-1001}, {}};                                           // ignored; line 6 empty
  for (int i = 0; i < 299; ++i) lines[2].packets.push_back({1, 0, {}});  // line 7, 300 packets
  lines[2].packets.push_back({1, 1, {0x55, 0x66}});
  Bytes s = RingScreen(Anim(640, 480, 16, {}, {{kDirectWordDelta, DirectWordDeltaPayload(lines)}}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 0, 5 * 1280), Bytes(5 * 1280, 0));
  EXPECT_EQ(Slice(s, 5 * 1280, 16),
            (Bytes{0, 0, 0x11, 0x22, 0, 0, 0, 0, 0x33, 0x44, 0x33, 0x44, 0x33, 0x44, 0, 0}));
  EXPECT_EQ(Slice(s, 6 * 1280, 1280), Bytes(1280, 0));
  EXPECT_EQ(Slice(s, 7 * 1280 + 598, 6), (Bytes{0, 0, 0x55, 0x66, 0, 0}));
}

TEST(DecodeDirectWordDelta, LineAcrossABankBoundary) {
  // 1280 bytes a line: line 51 crosses; its pixel 128 is at bank 1, offset 0.
  std::vector<WordLine> lines{{{-51}, {{127, -2, {0x77, 0x88}}, {0, 2, {1, 2, 3, 4}}}}};
  Bytes s = RingScreen(Anim(640, 480, 16, {}, {{kDirectWordDelta, DirectWordDeltaPayload(lines)}}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 65532, 11), (Bytes{0, 0, 0x77, 0x88, 0x77, 0x88, 1, 2, 3, 4, 0}));
}

TEST(DecodeDirectWordDelta, TrueColourPixelSplitOverABank) {
  // 24 bits, 1920 bytes a line: line 34 crosses; pixel 85 starts on bank 0's last byte.
  std::vector<WordLine> lines{{{-34}, {{85, 2, {0xA, 0xB, 0xC, 4, 5, 6}}}}};
  Bytes s = RingScreen(Anim(640, 480, 24, {}, {{kDirectWordDelta, DirectWordDeltaPayload(lines)}}));
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, 65534, 8), (Bytes{0, 0xA, 0xB, 0xC, 4, 5, 6, 0}));
}

TEST(DecodeDirectWordDelta, ThirtyTwoBitCopiesAndFillsWiden) {
  std::vector<WordLine> lines{{{}, {{0, 2, {1, 2, 3, 4, 5, 6}}, {0, -1, {7, 8, 9}}, {0, 0, {}}}}};
  Bytes s = RingScreen(Anim(320, 200, 24, {WhitePicture32()},
                            {{kDirectWordDelta, DirectWordDeltaPayload(lines)}}),
                       ThirtyTwoBitCard());
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(Slice(s, kWideLine0, 13), (Bytes{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0xFF}));
}

// ---- dispatch -----------------------------------------------------------------------------

struct Unrecognized {
  const char* name;
  uint16_t width, height, depth;
  uint16_t type;
  bool ring;   // in the ring frame (frame 1) as its second chunk, else in frame 0 as chunk 2
  bool cache;  // play with the cache: the ring frame takes the in-buffer path
  std::optional<uint16_t> frame_count;
  const char* line;
  VideoCard card = VideoCard::Standard();
};

TEST(DecodeFrame, UnrecognizedChunkTypesStopWithTheirLine) {
  const Unrecognized cases[] = {
      {"13 on 320x200, reader", 320, 200, 8, 13, false, true, {},
       "4 Unrecognized chunk type, 13 in frame 0 of 1."},
      {"12 on VESA, in-buffer", 640, 480, 8, 12, true, true, {},
       "ERROR: 1 Unrecognized chunk type, 12 in frame 1, chunk 2 of 1."},
      {"12 on VESA, reader", 640, 480, 8, 12, true, false, {},
       "ERROR: 2 Unrecognized chunk type, 12 in frame 1, chunk 2 of 1."},
      {"7 on one-bit, in-buffer", 256, 200, 1, 7, true, true, {},
       "Unrecognized chunk type, 7 in frame 1/chunk 2 of 1."},
      {"7 on one-bit, reader", 256, 200, 1, 7, true, false, {},
       "4 Unrecognized chunk type, 7 in frame 1 of 1."},
      {"27 on 8-bit VESA", 640, 480, 8, 27, true, true, {},
       "ERROR: 1 Unrecognized chunk type, 27 in frame 1, chunk 2 of 1."},
      {"25 on 320x200", 320, 200, 8, 25, true, true, {},
       "Unrecognized chunk type, 25 in frame 1/chunk 2 of 1."},
      {"13 on 24-bit VESA", 320, 200, 24, 13, false, true, {},
       "ERROR: 2 Unrecognized chunk type, 13 in frame 0, chunk 2 of 1."},
      {"unsigned type and count", 320, 200, 8, 0xFFFF, false, true, 40000,
       "4 Unrecognized chunk type, 65535 in frame 0 of 40000."},
  };
  for (const Unrecognized& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Chunk> chunks{FillerChunk(kLabel, 3), Chunk{c.type, {1, 2, 3, 4}}};
    Animation a = c.ring ? Anim(c.width, c.height, c.depth, {}, chunks)
                         : Anim(c.width, c.height, c.depth, chunks, {});
    a.frame_count = c.frame_count;
    Rig rig(c.card);
    EXPECT_EQ(rig.Play(a, c.cache ? kInBuffer : kReader), 0);
    EXPECT_EQ(rig.console.output, std::string(c.line) + "\n");
    EXPECT_TRUE(rig.display.InTextMode());
  }
}

// Three frames: frame 1 is the one under test, served from the cache; frame 2 (the ring)
// then shows whether the stream stood on its header.
Animation AroundFrame(Frame middle) {
  Animation a;
  a.width = 320;
  a.height = 200;
  a.frames = {Frame{}, std::move(middle),
              Frame{.chunks = {ByteRun(OnlyLine(200, 2, {{{1, {0x99}}}}))}}};
  return a;
}

TEST(DecodeFrame, RestOfTheFrameIsSkipped) {
  Chunk mark = ByteRun(OnlyLine(200, 1, {{{1, {0x42}}}}));
  struct Case {
    const char* name;
    Frame frame;
    uint8_t line1;  // what frame 1 leaves at line 1
  };
  const Case cases[] = {
      {"no chunks, with data", Frame{.chunks = {mark}, .chunk_count = 0}, 0},
      {"negative chunk count", Frame{.chunks = {mark}, .chunk_count = 0x8000}, 0},
      {"2 bytes left unread", Frame{.chunks = {mark}, .trailing = {0xAA, 0xBB}}, 0x42},
      {"100 bytes left unread", Frame{.chunks = {mark}, .trailing = Bytes(100, 0xCC)}, 0x42},
      {"last chunk one byte past the frame", Frame{.chunks = {[&] {
                                                     Chunk c = mark;
                                                     c.size_adjust = 1;
                                                     return c;
                                                   }()}},
       0x42},
      {"no-wait frame", Frame{.magic = kNoDelayFrameMagic, .chunks = {mark}}, 0x42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BothPaths both = PlayBoth(AroundFrame(c.frame));
    ASSERT_EQ(both.in_buffer.size(), 3u);
    EXPECT_EQ(both.in_buffer[1][320], c.line1);
    EXPECT_EQ(both.in_buffer[2][640], 0x99);
  }
}

TEST(DecodeFrame, FrameOfLargeUnreadRestIsSkippedWhole) {
  // More than 65535 bytes left unread: skipped to the frame's end all the same.
  Chunk mark = ByteRun(OnlyLine(200, 1, {{{1, {0x42}}}}));
  BothPaths both = PlayBoth(AroundFrame(Frame{.chunks = {mark}, .trailing = Bytes(70000, 0)}));
  ASSERT_EQ(both.in_buffer.size(), 3u);
  EXPECT_EQ(both.in_buffer[2][640], 0x99);
}

TEST(DecodeFrame, LongChunksAreLeftAtTheirStatedEnd) {
  // A palette chunk and a 320x200 word delta that state 70000 bytes more than their data:
  // the stream moves on by the whole amount, not its low 16 bits, so the chunk after
  // each is found where it lies.
  Chunk mark = ByteRun(OnlyLine(200, 1, {{{1, {0x42}}}}));
  Chunk palette{kPalette64, PalettePayload(std::vector<PalettePacket>{{0, 1, {1, 2, 3}}})};
  palette.payload.resize(palette.payload.size() + 70000);
  BothPaths both = PlayBoth(AroundFrame(Frame{.chunks = {palette, mark}}));
  ASSERT_EQ(both.in_buffer.size(), 3u);
  EXPECT_EQ(both.in_buffer[1][320], 0x42);

  Chunk delta{kWordDelta, WordDeltaPayload(std::vector<WordLine>{{{}, {{0, 1, {1, 2}}}}})};
  delta.payload.resize(delta.payload.size() + 70000);
  Rig reader;
  EXPECT_EQ(reader.Play(AroundFrame(Frame{.chunks = {delta, mark}}), kReader), 0);
  EXPECT_EQ(reader.console.output, "");
  ASSERT_EQ(reader.console.screens.size(), 3u);
  EXPECT_EQ(Slice(reader.console.screens[1], 0, 2), (Bytes{1, 2}));
  EXPECT_EQ(reader.console.screens[1][320], 0x42);
}

TEST(DecodeFrame, SkipChunkTakesItsWholeSize) {
  // A label of more than 65535 bytes is passed over to its end.
  Chunk mark = ByteRun(OnlyLine(200, 1, {{{1, {0x42}}}}));
  BothPaths both = PlayBoth(AroundFrame(Frame{.chunks = {FillerChunk(kLabel, 70000), mark}}));
  ASSERT_EQ(both.in_buffer.size(), 3u);
  EXPECT_EQ(both.in_buffer[1][320], 0x42);
  EXPECT_EQ(both.in_buffer[2][640], 0x99);
}

// ---- the work bound -----------------------------------------------------------------------

TEST(DecodeFrame, RunawayChunkIsCutShortAndTheStreamPutBack) {
  // Frame 1's word delta asks for 32767 lines but holds none: it reads on through the
  // frames after it (cache) or round its own stale block (file), each line word a line of
  // packets. Decoding stops once a block's worth past the frame; frame 2 still plays.
  struct Case {
    const char* name;
    Chunk chunk;
  };
  Bytes one_line;
  PutWord(one_line, 0x7FFF);
  Bytes many;
  PutWord(many, 0x7FFF);
  PutWord(many, 0x7FFF);  // a line of 32767 packets
  const Case cases[] = {
      {"word delta lines", {kWordDelta, one_line}},
      {"word delta packets", {kWordDelta, many}},
      {"line delta", {kLineDelta, {0, 0, 0xFF, 0xFF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Animation a = AroundFrame(Frame{.chunks = {c.chunk}, .chunk_count = 0x7FFF});
    // What frame 1 reads past its end: a 64000-byte literal picture, then the mark.
    a.frames[2].chunks.insert(a.frames[2].chunks.begin(), Chunk{kLiteral, Bytes(64000, 0x7F)});
    for (const auto& args : {kInBuffer, kReader}) {
      Rig rig;
      EXPECT_EQ(rig.Play(a, args), 0);
      EXPECT_EQ(rig.console.output, "");
      ASSERT_EQ(rig.console.screens.size(), 3u);
      EXPECT_EQ(rig.console.screens[2][640], 0x99);
      EXPECT_EQ(rig.console.screens[2][0], 0x7F);
    }
  }
}

// ---- every screen kind, both paths --------------------------------------------------------

TEST(DecodeProperty, WellFormedAnimationsLeaveTheSameScreensWithAndWithoutTheCache) {
  const Kind kinds[] = {
      {"320x200 FLC", 320, 200, 8, false},
      {"320x200 FLI", 320, 200, 8, true},
      {"640x480 8-bit", 640, 480, 8, false},
      {"1024x768 8-bit", 1024, 768, 8, false},
      {"one-bit 0Dh", 320, 200, 1, false},
      {"one-bit 11h", 640, 480, 1, false},
      {"hi-colour 640x480", 640, 480, 16, false},
      {"hi-colour 800x600", 800, 600, 16, false},
      {"true colour 320x200", 320, 200, 24, false},
      {"true colour 640x480", 640, 480, 24, false},
      {"32-bit", 640, 480, 24, false, ThirtyTwoBitCard()},
  };
  std::mt19937 random(5);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    PictureSequence seq{.width = k.width, .height = k.height, .depth = k.depth, .fli = k.fli};
    const uint32_t row = RowBytes(k.width, k.depth);
    Bytes picture(size_t(row) * k.height);
    for (auto& b : picture) b = uint8_t(random() % 4);  // runs and changes of all lengths
    for (int i = 0; i < 4; ++i) {
      seq.pictures.push_back(picture);
      // Change a band of lines and some scattered bytes.
      const uint32_t top = random() % k.height, bottom = std::min<uint32_t>(k.height, top + 40);
      for (uint32_t y = top; y < bottom; ++y)
        for (uint32_t x = 0; x < row; ++x) picture[size_t(y) * row + x] = uint8_t(random());
      for (int j = 0; j < 500; ++j) picture[random() % picture.size()] = uint8_t(random());
    }
    if (k.depth <= 8) {
      Palette palette{};
      for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 5);
      seq.palettes = {palette};
    }
    Animation a = AnimationFromPictures(seq);
    BothPaths both = PlayBoth(a, k.card);
    ASSERT_EQ(both.in_buffer.size(), seq.pictures.size() + 1);
    // The pictures fill their screens, so each frame's screen starts with its picture (the
    // direct-colour ones as 2- or 3-byte pixels; the 32-bit card widens them).
    const size_t pixel = k.depth == 24 ? 3 : k.depth >= 15 ? 2 : 1;
    for (size_t f = 0; f <= seq.pictures.size(); ++f) {
      const Bytes& want = seq.pictures[f % seq.pictures.size()];
      const Bytes& got = both.in_buffer[f];
      if (k.depth == 1) {
        const size_t stride = k.width / 8;
        for (size_t y = 0; y < k.height; ++y)
          ASSERT_EQ(Slice(got, y * stride, row), Slice(want, y * row, row)) << f << " " << y;
      } else if (k.card.modes.size() == 2) {
        for (size_t i = 0; i < size_t(k.width) * k.height; ++i)
          ASSERT_EQ(Slice(got, 4 * i, 4), Slice(want, 3 * i, 3) + Bytes{0}) << f << " " << i;
      } else {
        ASSERT_EQ(Slice(got, 0, want.size()), want) << f;
      }
    }
    (void)pixel;
  }
}

}  // namespace
}  // namespace flicrun::testing
