// The flic reader gives the pictures the format defines, at every size and for every chunk
// type, where the player would stop or show something else; and it never leaves its bytes
// whatever a size field says. Fixtures are written here with the flic writer, or byte by
// byte where the writer will not make them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "flic/reader.h"
#include "flic/raw_chunks.h"

namespace flicrun::encode {
namespace {

using Bytes = std::vector<uint8_t>;

struct Read {
  std::vector<Bytes> pictures;
  std::vector<Bytes> rgb;
  std::vector<uint32_t> delays;
  Palette palette{};
  std::string warning;
  bool ring = false;
  FlicLayout layout;
};

Read ReadAll(const Bytes& file) {
  FlicReader reader(file);
  Read r;
  r.layout = reader.Layout();
  while (reader.Next()) {
    EXPECT_EQ(reader.Frame(), r.pictures.size() + 1);
    r.pictures.emplace_back(reader.Pixels().begin(), reader.Pixels().end());
    auto rgb = reader.Rgb();
    r.rgb.emplace_back(rgb.begin(), rgb.end());
    r.delays.push_back(reader.DelayMs());
    r.palette = reader.Colours();
  }
  EXPECT_FALSE(reader.Next());
  EXPECT_EQ(reader.Frames(), r.pictures.size());
  r.warning = reader.Warning();
  r.ring = reader.RingFrameSeen();
  return r;
}

// Pictures as editors make them: a patterned first one, then a few rectangles changed in
// each next one, so that deltas stay small at any size.
std::vector<Bytes> MakePictures(uint16_t width, uint16_t height, int pixel_size, int count,
                                uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> pictures;
  Bytes p(size_t(width) * height * pixel_size);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t((i / pixel_size) % 7 * 30 + i % pixel_size);
  for (int k = 0; k < count; ++k) {
    if (k > 0) {
      for (int r = 0; r < 3; ++r) {
        uint32_t x0 = rng() % width, y0 = rng() % height;
        uint32_t w = 1 + rng() % std::min<uint32_t>(60, width - x0);
        uint32_t h = 1 + rng() % std::min<uint32_t>(40, height - y0);
        uint8_t v = uint8_t(rng());
        for (uint32_t y = y0; y < y0 + h; ++y)
          for (uint32_t x = x0; x < x0 + w; ++x)
            for (int b = 0; b < pixel_size; ++b)
              p[(size_t(y) * width + x) * pixel_size + b] = uint8_t(v + b * 17 + x);
      }
    }
    if (pixel_size == 2)  // 5-5-5 words: the top bit is no colour
      for (size_t i = 1; i < p.size(); i += 2) p[i] &= 0x7F;
    pictures.push_back(p);
  }
  return pictures;
}

Palette RampPalette() {
  Palette pal;
  for (int i = 0; i < 768; ++i) pal[i] = uint8_t(i * 7);
  return pal;
}

enum class Delta { kLine, kWord, kDirectWord };

// header magic, a first frame of colours and a byte run, one delta frame per further
// picture, and a ring frame back to the first.
Bytes Encode(uint16_t magic, uint16_t width, uint16_t height, uint16_t depth, Delta delta,
             const std::vector<Bytes>& pictures, uint16_t speed = 5) {
  Animation a{.magic = magic, .width = width, .height = height, .depth = depth, .speed = speed};
  const int pixel_size = depth == 24 ? 3 : (depth == 15 || depth == 16) ? 2 : 1;
  auto delta_chunk = [&](const Bytes& from, const Bytes& to) {
    switch (delta) {
      case Delta::kLine: return EncodeLineDelta(from, to, width, height);
      case Delta::kWord: return EncodeWordDelta(from, to, width, height);
      default: return EncodeDirectWordDelta(from, to, width, height, pixel_size);
    }
  };
  Frame first;
  if (pixel_size == 1) {
    first.chunks.push_back(EncodePalette(magic == kFliMagic ? kPalette64 : kPalette256, RampPalette()));
    first.chunks.push_back(EncodeByteRun(pictures[0], width, height));
  } else {
    first.chunks.push_back(EncodeDirectByteRun(pictures[0], width, height, pixel_size));
  }
  a.frames.push_back(first);
  for (size_t k = 1; k < pictures.size(); ++k)
    a.frames.push_back(Frame{.chunks = {delta_chunk(pictures[k - 1], pictures[k])}});
  a.frames.push_back(Frame{.chunks = {delta_chunk(pictures.back(), pictures[0])}});
  return Write(a);
}

// ---- pictures at the format's sizes and depths ----

struct SizeCase {
  const char* name;
  uint16_t magic, width, height, depth;
  Delta delta;
};

class ReaderSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(ReaderSizes, GivesEveryPictureOnce) {
  const SizeCase& c = GetParam();
  const int pixel_size = c.depth == 24 ? 3 : (c.depth == 15 || c.depth == 16) ? 2 : 1;
  auto pictures = MakePictures(c.width, c.height, pixel_size, 5, c.width);
  Read r = ReadAll(Encode(c.magic, c.width, c.height, c.depth, c.delta, pictures));
  EXPECT_EQ(r.warning, "");
  EXPECT_TRUE(r.ring);
  ASSERT_EQ(r.pictures.size(), pictures.size());
  for (size_t k = 0; k < pictures.size(); ++k) EXPECT_EQ(r.pictures[k], pictures[k]) << "picture " << k + 1;
  EXPECT_EQ(r.layout.pixels, flicrun::flic::LayoutOfDepth(c.depth));
  EXPECT_EQ(flicrun::flic::BytesPerPixel(r.layout.pixels), pixel_size);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderSizes,
    testing::Values(SizeCase{"LineDelta320x240", kFlcMagic, 320, 240, 8, Delta::kLine},
                    SizeCase{"LineDelta640x480", kFlcMagic, 640, 480, 8, Delta::kLine},
                    SizeCase{"LineDelta800x600", kFlcMagic, 800, 600, 8, Delta::kLine},
                    SizeCase{"FliLineDelta", kFliMagic, 320, 200, 8, Delta::kLine},
                    SizeCase{"WordDeltaOddWidth", kFlcMagic, 321, 77, 8, Delta::kWord},
                    SizeCase{"Depth15UnderFlcMagic", kFlcMagic, 200, 120, 15, Delta::kDirectWord},
                    SizeCase{"Depth16", kFlcMagic, 99, 40, 16, Delta::kDirectWord},
                    SizeCase{"Depth24", kFlcMagic, 61, 33, 24, Delta::kDirectWord},
                    SizeCase{"DepthZeroReadAsEight", 0, 50, 20, 0, Delta::kWord}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, DirectColourComesOutAsRgb) {
  // One pixel of each depth: 5-5-5 red 31, green 1, blue 16; and blue, green, red bytes.
  Bytes w555{uint8_t((1 << 5 | 16) & 0xFF), uint8_t((31 << 10 | 1 << 5) >> 8)};
  Bytes bgr{10, 20, 30};
  for (auto [depth, pixel] : {std::pair<uint16_t, Bytes>{15, w555}, {24, bgr}}) {
    Animation a{.width = 1, .height = 1, .depth = depth};
    a.frames = {Frame{.chunks = {Chunk{26, pixel}}}};
    Read r = ReadAll(Write(a));
    ASSERT_EQ(r.rgb.size(), 1u);
    Bytes want = depth == 24 ? Bytes{30, 20, 10} : Bytes{255, 8, 132};
    EXPECT_EQ(r.rgb[0], want) << depth;
  }
}

// ---- chunk kinds the player does not take, or takes otherwise, built byte by byte ----

TEST(Reader, DirectColourChunksTakeThePixelsOfTheFilesDepth) {
  // The same direct-colour word delta (a fill of two pixels from pixel 1, a copy of one
  // at pixel 3) at 8, 16 and 24 bits: pixels of 1, 2 and 3 bytes, none written past the
  // line of 4 pixels (the copy runs over its end).
  for (auto [depth, size] : {std::pair<uint16_t, size_t>{8, 1}, {16, 2}, {24, 3}}) {
    // On the second line a last-pixel word, which whole pixels have no use for, passed over.
    Bytes fill(size, 7), copy(2 * size, 9);
    const WordLine lines[] = {WordLine{.packets = {DeltaPacket{1, -2, fill}, DeltaPacket{0, 2, copy}}},
                              WordLine{.words = {int16_t(0x8005)}, .packets = {DeltaPacket{2, -1, fill}}}};
    Animation a{.width = 4, .height = 2, .depth = depth};
    a.frames = {Frame{.chunks = {Chunk{kBlack, {}}}},
                Frame{.chunks = {Chunk{kDirectWordDelta, DirectWordDeltaPayload(lines)}}}};
    a.frame_count = 2;
    Read r = ReadAll(Write(a));
    ASSERT_EQ(r.pictures.size(), 2u) << depth << ": " << r.warning;
    Bytes want(8 * size, 0);
    for (size_t b = 0; b < size; ++b) want[1 * size + b] = want[2 * size + b] = 7, want[3 * size + b] = 9, want[6 * size + b] = 7;
    EXPECT_EQ(r.pictures[1], want) << depth;
  }
}

TEST(Reader, ChunksOf256ColoursInADirectColourFileEndReadingWithAWarning) {
  // Word deltas, line deltas and byte runs of one-byte pixels, as a 256-colour file holds
  // them, in the second frame of a file of 2- or 3-byte pixels: read as that file's pixels
  // they would be garbage, so reading stops there, the first picture kept.
  const uint16_t w = 12, h = 5;
  Bytes before(size_t(w) * h, 3), after = before;
  for (size_t i = 0; i < after.size(); i += 4) after[i] = uint8_t(i);
  for (uint16_t depth : {uint16_t(16), uint16_t(24)}) {
    const int size = depth == 24 ? 3 : 2;
    const Bytes first(size_t(w) * h * size, 0x11);
    for (Chunk indexed : {EncodeWordDelta(before, after, w, h), EncodeLineDelta(before, after, w, h),
                          EncodeByteRun(after, w, h)}) {
      SCOPED_TRACE(std::to_string(depth) + " bits, chunk type " + std::to_string(indexed.type));
      Animation a{.width = w, .height = h, .depth = depth};
      a.frames = {Frame{.chunks = {EncodeDirectByteRun(first, w, h, size)}}, Frame{.chunks = {indexed}}};
      a.frame_count = 2;  // no ring frame
      Read r = ReadAll(Write(a));
      EXPECT_EQ(r.pictures.size(), 1u);
      if (r.pictures.empty()) continue;
      EXPECT_EQ(r.pictures[0], first);
      EXPECT_NE(r.warning.find("frame 1 (offset "), std::string::npos) << r.warning;
      EXPECT_NE(r.warning.find("chunk 1 of type " + std::to_string(indexed.type) +
                               ": it is a 256-colour chunk, in a picture of " + std::to_string(depth) +
                               "-bit pixels"),
                std::string::npos) << r.warning;
    }
  }
}

TEST(Reader, LastPixelWordSetsTheLastPixelOfAnOddLine) {
  // 5 pixels a line: two words reach pixels 0 to 3; the line word 0x802A sets pixel 4.
  Animation a{.width = 5, .height = 2};
  a.frames.push_back(Frame{.chunks = {Chunk{kBlack, {}}}});
  WordLine line0{.words = {int16_t(0x802A)}, .packets = {DeltaPacket{0, 2, {1, 2, 3, 4}}}};
  WordLine line1{.words = {}, .packets = {DeltaPacket{2, -1, {9, 8}}}};
  WordLine lines[] = {line0, line1};
  a.frames.push_back(Frame{.chunks = {Chunk{kWordDelta, WordDeltaPayload(lines)}}});
  a.frame_count = 2;  // no ring frame
  const Bytes file = Write(a);
  FlicReader reader(file);
  ASSERT_TRUE(reader.Next());
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(Bytes(reader.Pixels().begin(), reader.Pixels().end()),
            (Bytes{1, 2, 3, 4, 0x2A, 0, 0, 9, 8, 0}));
  EXPECT_EQ(reader.LastPixelFrames(), 1u);
  EXPECT_FALSE(reader.Next());
}

TEST(Reader, WordDeltaSkipsLinesAndClipsWordsAtTheEdge) {
  // Line word -2 skips lines 0 and 1; a fill of 3 words from pixel 1 of a 4-pixel line
  // writes pixels 1 to 3 and nothing past the line; a line past the picture is dropped.
  Animation a{.width = 4, .height = 3};
  a.frames.push_back(Frame{.chunks = {Chunk{kBlack, {}}}});
  WordLine lines[] = {WordLine{.words = {-2}, .packets = {DeltaPacket{1, -3, {5, 6}}}},
                      WordLine{.words = {-7}, .packets = {DeltaPacket{0, 1, {7, 7}}}}};
  a.frames.push_back(Frame{.chunks = {Chunk{kWordDelta, WordDeltaPayload(lines)}}});
  a.frame_count = 2;
  Read r = ReadAll(Write(a));
  EXPECT_EQ(r.warning, "");
  ASSERT_EQ(r.pictures.size(), 2u);
  EXPECT_EQ(r.pictures[1], (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6, 5}));
}

TEST(Reader, WordDeltaPacketsAgreeWhereverTheChunkEnds) {
  // Short runs cut at the right edge of the picture's last line, odd fills and copies,
  // skips past the edge: once with the chunk ending right after them (every packet read
  // with its own bound test), once with the chunk going on (packets read in one go, runs
  // merged 16 bytes at a time). Both give the same picture, and nothing past it.
  WordLine lines[] = {
      WordLine{.packets = {DeltaPacket{5, -3, {0xA, 0xB}}, DeltaPacket{200, 1, {9, 9}}}},
      WordLine{.packets = {DeltaPacket{0, -1, {7, 8}}, DeltaPacket{1, 3, {1, 2, 3, 4, 5, 6}}}},
      WordLine{.packets = {DeltaPacket{3, 3, {1, 2, 3, 4, 5, 6}}}}};
  const Bytes want = {0, 0, 0, 0, 0, 0xA, 0xB,  7, 8, 0, 1, 2, 3, 4,  0, 0, 0, 1, 2, 3, 4};
  for (size_t padding : {size_t(0), size_t(2000)}) {
    Bytes payload = WordDeltaPayload(lines);
    payload.resize(payload.size() + padding, 0xEE);
    Animation a{.width = 7, .height = 3};
    a.frames = {Frame{.chunks = {Chunk{kBlack, {}}}}, Frame{.chunks = {Chunk{kWordDelta, payload}}}};
    a.frame_count = 2;
    Read r = ReadAll(Write(a));
    ASSERT_EQ(r.pictures.size(), 2u) << padding;
    EXPECT_EQ(r.pictures[1], want) << padding;
  }
}

TEST(Reader, LineDeltaByteRunAndDirectPacketsAgreeWhereverTheChunkEnds) {
  // As above for line deltas, byte runs and direct-colour word deltas of a 20-pixel picture: runs that end exactly at
  // the edge, runs cut there (short and long ones; nothing of them reaches the next line),
  // empty packets, a line record below the picture. With the chunk ending right after them every packet is read with its own
  // bound test, with the chunk going on they are read in one go and merged in place.
  Bytes copy20(20);
  for (size_t i = 0; i < copy20.size(); ++i) copy20[i] = uint8_t(30 + i);
  const DeltaLine delta_lines[] = {
      DeltaLine{.packets = {DeltaPacket{5, -3, {0xA}}, DeltaPacket{10, 4, {9, 9, 9, 9}},
                            DeltaPacket{200, 2, {9, 9}}}},
      DeltaLine{.packets = {DeltaPacket{0, 0, {}}, DeltaPacket{0, -1, {7}}, DeltaPacket{1, 3, {1, 2, 3}},
                            DeltaPacket{10, 20, copy20}}},
      DeltaLine{.packets = {DeltaPacket{17, 3, {4, 5, 6}}, DeltaPacket{0, -2, {8}}}},
      DeltaLine{.packets = {DeltaPacket{0, 1, {1}}}}};
  Bytes copy16(16);
  for (size_t i = 0; i < copy16.size(); ++i) copy16[i] = uint8_t(100 + i);
  const RunLine run_lines[] = {
      RunLine{.packets = {RunPacket{5, {1}}, RunPacket{-3, {2, 3, 4}}, RunPacket{0, {}}, RunPacket{30, {5}}}},
      RunLine{.packets = {RunPacket{17, {6}}, RunPacket{-5, {7, 8, 9, 10, 11}}}},
      RunLine{.packets = {RunPacket{-16, copy16}, RunPacket{4, {13}}}}};

  Bytes delta_want(60, 0);
  for (int x : {5, 6, 7}) delta_want[x] = 0xA;
  delta_want[18] = delta_want[19] = 9;
  delta_want[20] = 7, delta_want[22] = 1, delta_want[23] = 2, delta_want[24] = 3;
  for (int x = 15; x < 20; ++x) delta_want[20 + x] = uint8_t(30 + x - 15);
  delta_want[57] = 4, delta_want[58] = 5, delta_want[59] = 6;
  Bytes run_want = {1, 1, 1, 1, 1, 2, 3, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  run_want.resize(37, 6);
  run_want.insert(run_want.end(), {7, 8, 9});
  run_want.insert(run_want.end(), copy16.begin(), copy16.end());
  run_want.resize(60, 13);

  // The same kinds of packet with pixels of three bytes: fills of a pattern that is no
  // whole number of them in 16 bytes.
  const Bytes pixel = {1, 2, 3};
  const Bytes five = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  const WordLine bgr_lines[] = {
      WordLine{.packets = {DeltaPacket{1, -4, pixel}, DeltaPacket{13, -4, pixel}}},
      WordLine{.packets = {DeltaPacket{2, 5, five}, DeltaPacket{12, 2, {7, 7, 7, 8, 8, 8}}}},
      WordLine{.packets = {DeltaPacket{15, 5, five}}}};
  Bytes bgr_want(180, 0);
  for (int x : {1, 2, 3, 4, 18, 19})
    for (int b = 0; b < 3; ++b) bgr_want[3 * x + b] = pixel[b];
  std::copy(five.begin(), five.end(), bgr_want.begin() + 60 + 6);
  bgr_want[117] = bgr_want[118] = bgr_want[119] = 7;
  std::copy(five.begin(), five.end(), bgr_want.begin() + 120 + 45);

  struct Case {
    const char* name;
    uint16_t type, depth;
    Bytes payload;
    const Bytes& want;
  } cases[] = {{"line delta", kLineDelta, 8, LineDeltaPayload(0, delta_lines), delta_want},
               {"byte run", kByteRun, 8, ByteRunPayload(run_lines), run_want},
               {"24-bit word delta", kDirectWordDelta, 24, DirectWordDeltaPayload(bgr_lines), bgr_want}};
  for (const Case& c : cases) {
    for (size_t padding : {size_t(0), size_t(2000)}) {
      Bytes payload = c.payload;
      payload.resize(payload.size() + padding, 0xEE);
      Animation a{.width = 20, .height = 3, .depth = c.depth};
      a.frames = {Frame{.chunks = {Chunk{kBlack, {}}}}, Frame{.chunks = {Chunk{c.type, payload}}}};
      a.frame_count = 2;
      Read r = ReadAll(Write(a));
      EXPECT_EQ(r.warning, "") << c.name << ", " << padding;
      ASSERT_EQ(r.pictures.size(), 2u) << c.name << ", " << padding;
      EXPECT_EQ(r.pictures[1], c.want) << c.name << ", " << padding;
    }
  }
}

TEST(Reader, ByteRunFillsEachLineWhateverItsCountByteSays) {
  // A 300-pixel line needs three packets; the count bytes say 0 and 200.
  Animation a{.width = 300, .height = 2};
  RunLine l0{.packets = {RunPacket{100, {1}}, RunPacket{100, {2}}, RunPacket{100, {3}}},
             .packet_count = 0};
  RunLine l1{.packets = {RunPacket{-2, {7, 8}}, RunPacket{127, {4}}, RunPacket{127, {5}},
                         RunPacket{44, {6}}},
             .packet_count = 200};
  RunLine lines[] = {l0, l1};
  a.frames.push_back(Frame{.chunks = {Chunk{kByteRun, ByteRunPayload(lines)}}});
  const Bytes file = Write(a);
  FlicReader reader(file);
  ASSERT_TRUE(reader.Next());
  auto p = reader.Pixels();
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[150], 2);
  EXPECT_EQ(p[299], 3);
  EXPECT_EQ(p[300], 7);
  EXPECT_EQ(p[301], 8);
  EXPECT_EQ(p[302 + 127], 5);
  EXPECT_EQ(p[599], 6);
  EXPECT_EQ(reader.ByteRunCountFrames(), 1u);
  EXPECT_EQ(reader.Warning(), "");
}

TEST(Reader, BlackChunkClearsAndColoursOfSixBitsAreWidened) {
  Animation a{.width = 3, .height = 1};
  // Colours: skip 1, then two colours of 6-bit components.
  PalettePacket six{1, 2, {63, 0, 32, 1, 2, 3}};
  a.frames.push_back(Frame{.chunks = {Chunk{kPalette64, PalettePayload(std::span(&six, 1))},
                                      Chunk{kLiteral, {1, 2, 1}}}});
  a.frames.push_back(Frame{.chunks = {Chunk{kBlack, {}}}});
  a.frame_count = 2;
  Read r = ReadAll(Write(a));
  ASSERT_EQ(r.pictures.size(), 2u);
  EXPECT_EQ(r.rgb[0], (Bytes{255, 0, 130, 4, 8, 12, 255, 0, 130}));
  EXPECT_EQ(r.pictures[1], (Bytes{0, 0, 0}));
  EXPECT_EQ(r.palette[0], 0);
  // A count byte of 0 stands for 256 colours.
  PalettePacket all{0, 0, Bytes(768, 9)};
  Animation b{.width = 1, .height = 1};
  b.frames.push_back(Frame{.chunks = {Chunk{kPalette256, PalettePayload(std::span(&all, 1))}}});
  Read rb = ReadAll(Write(b));
  EXPECT_EQ(rb.palette[767], 9);
}

// ---- timing ----

TEST(Reader, SpeedsAreFliSeventiethsAndFlcMilliseconds) {
  auto pictures = MakePictures(16, 8, 1, 2, 1);
  // S/70 s to the nearest millisecond, as the player waits: 2/70 s is 28.57 ms, 29 and not
  // the 28 that cutting off gives; 5/70 s is 71.43, 71; 7/70 s exactly 100.
  for (auto [speed, ms] : {std::pair{2, 29u}, {5, 71u}, {7, 100u}, {3, 43u}, {65535, 936214u}, {0, 0u}}) {
    Read fli = ReadAll(Encode(kFliMagic, 16, 8, 8, Delta::kLine, pictures, uint16_t(speed)));
    EXPECT_EQ(fli.delays, (std::vector<uint32_t>{ms, ms})) << "speed " << speed;
  }
  Bytes flc = Encode(kFlcMagic, 16, 8, 8, Delta::kLine, pictures, 40);
  EXPECT_EQ(ReadAll(flc).delays, (std::vector<uint32_t>{40, 40}));
  flc[18] = 1;  // all 32 bits of an FLC speed count
  EXPECT_EQ(ReadAll(flc).layout.delay_ms, 65536u + 40);
  // A frame that asks for no wait.
  Animation a{.width = 1, .height = 1, .speed = 30};
  a.frames = {Frame{.magic = kNoDelayFrameMagic, .chunks = {Chunk{kLiteral, {1}}}},
              Frame{.chunks = {Chunk{kLiteral, {2}}}}};
  a.frame_count = 2;
  Read r = ReadAll(Write(a));
  EXPECT_EQ(r.delays, (std::vector<uint32_t>{0, 30}));
}

// ---- the chain: records, ring frames, counts that disagree ----

Frame Picture1x1(uint8_t v) { return Frame{.chunks = {Chunk{kLiteral, {v}}}}; }

TEST(Reader, RecordsOfOtherKindsArePassedOverBySize) {
  Animation a{.width = 1, .height = 1};
  // A prefix record right after the header (the first frame offset is left 0, so the
  // chain runs from the header's end over it) and an unknown record between frames.
  a.gap = WriteFrame(Frame{.magic = 0xF100, .chunks = {Chunk{1, Bytes(10, 0xEE)}}});
  a.first_frame_offset = 0;
  a.frames = {Picture1x1(1), Frame{.magic = 0x1234, .trailing = Bytes(20, 0xF1)},
              Frame{.chunks = {Chunk{kStamp, Bytes(30, 1)}, Chunk{99, {}}, Chunk{kLiteral, {2}}}},
              Picture1x1(1)};
  a.frame_count = 2;
  Read r = ReadAll(Write(a));
  EXPECT_EQ(r.warning, "");
  ASSERT_EQ(r.pictures.size(), 2u);
  EXPECT_EQ(r.pictures[1], Bytes{2});
  EXPECT_EQ(r.layout.other_records, 2u);
  EXPECT_EQ(r.layout.records, 3u);
  EXPECT_TRUE(r.ring);
  const Bytes file = Write(a);
  FlicReader reader(file);
  while (reader.Next()) {
  }
  EXPECT_EQ(reader.SkippedChunkTypes(), (std::vector<uint16_t>{kStamp, 99}));
}

struct ChainCase {
  const char* name;
  std::vector<uint8_t> frames;  // one 1 x 1 picture per frame record
  uint16_t frame_count;
  size_t pictures;
  bool ring;
};

class ReaderChains : public testing::TestWithParam<ChainCase> {};

TEST_P(ReaderChains, RingFrameIsNotShownTwice) {
  const ChainCase& c = GetParam();
  Animation a{.width = 1, .height = 1};
  for (uint8_t v : c.frames) a.frames.push_back(Picture1x1(v));
  a.frame_count = c.frame_count;
  Read r = ReadAll(Write(a));
  EXPECT_EQ(r.pictures.size(), c.pictures);
  EXPECT_EQ(r.ring, c.ring);
  EXPECT_EQ(r.warning, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReaderChains,
    testing::Values(
        // The count's frames and one more: that one is the ring frame, whatever it shows.
        ChainCase{"RingByCount", {1, 2, 3, 9}, 3, 3, true},
        // Counts that disagree with the chain: every frame is shown, but a last one that
        // brings back the first picture closes the loop.
        ChainCase{"CountTooLargeWithRing", {1, 2, 3, 1}, 10, 3, true},
        ChainCase{"CountTooLargeNoRing", {1, 2, 3}, 10, 3, false},
        ChainCase{"CountTooSmall", {1, 2, 3, 4, 5}, 2, 5, false},
        ChainCase{"CountZero", {4}, 0, 1, false},
        ChainCase{"NoRingFrame", {1, 2}, 2, 2, false},
        ChainCase{"CountMatchesButLastIsFirst", {1, 2, 1}, 3, 2, true},
        ChainCase{"OneFrameAndItsRing", {1, 1}, 1, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, ALastFrameOfTheFirstPixelsInOtherColoursIsNoRingFrame) {
  // A chain that disagrees with the header's count: its last frame brings back the first
  // picture's pixels, in the first colours (the ring frame) or in others (a picture shown).
  auto colours = [](uint8_t red) {
    PalettePacket p{0, 2, {0, 0, 0, red, 0, 0}};
    return Chunk{kPalette256, PalettePayload(std::span(&p, 1))};
  };
  for (auto [last_red, pictures] : {std::pair<uint8_t, size_t>{200, 2}, {100, 3}}) {
    Animation a{.width = 1, .height = 1};
    a.frames = {Frame{.chunks = {colours(200), Chunk{kLiteral, {1}}}}, Picture1x1(0),
                Frame{.chunks = {colours(last_red), Chunk{kLiteral, {1}}}}};
    a.frame_count = 10;
    Read r = ReadAll(Write(a));
    ASSERT_EQ(r.pictures.size(), pictures) << int(last_red);
    EXPECT_EQ(r.ring, pictures == 2) << int(last_red);
    EXPECT_EQ(r.rgb.back(), pictures == 2 ? (Bytes{0, 0, 0}) : (Bytes{100, 0, 0})) << int(last_red);
  }
}

TEST(Reader, TheChainEndsWhereTheHeaderSaysTheFileDoes) {
  // Bytes past the size the header states (another frame, here) are no part of the flic.
  Animation a{.width = 1, .height = 1};
  a.frames = {Picture1x1(1), Picture1x1(2), Picture1x1(1)};
  a.frame_count = 2;
  Bytes file = Write(a);
  const Bytes more = WriteFrame(Picture1x1(7));
  file.insert(file.end(), more.begin(), more.end());
  Read r = ReadAll(file);
  EXPECT_EQ(r.pictures, (std::vector<Bytes>{{1}, {2}}));
  EXPECT_TRUE(r.ring);
  EXPECT_EQ(r.warning, "");
}

// ---- damage and refusals ----

TEST(Reader, DamageKeepsThePicturesBeforeItAndSaysWhere) {
  auto pictures = MakePictures(40, 30, 1, 4, 3);
  const Bytes whole = Encode(kFlcMagic, 40, 30, 8, Delta::kWord, pictures);
  FlicLayout layout = FlicReader{whole}.Layout();
  // Cut inside frame 2 (numbered from 0, as the player's messages number frames): frames 0
  // and 1 are kept.
  uint32_t third = layout.first_frame;
  for (int k = 0; k < 2; ++k) third += whole[third] | whole[third + 1] << 8 | whole[third + 2] << 16;
  Bytes cut(whole.begin(), whole.begin() + third + 20);
  Read r = ReadAll(cut);
  ASSERT_EQ(r.pictures.size(), 2u);
  EXPECT_EQ(r.pictures[1], pictures[1]);
  EXPECT_NE(r.warning.find("frame 2 at offset " + std::to_string(third)), std::string::npos) << r.warning;

  // A last frame whose size says a byte more than the file holds, its chunks whole: kept,
  // and the warning names it.
  Bytes padded = whole;
  uint32_t last = layout.first_frame;
  for (uint32_t k = 0; k + 1 < layout.records; ++k) last += padded[last] | padded[last + 1] << 8 | padded[last + 2] << 16;
  padded[last] = uint8_t(padded[last] + 1);
  FlicLayout l = FlicReader{padded}.Layout();
  EXPECT_EQ(l.records, layout.records);
  Read kept = ReadAll(padded);
  EXPECT_EQ(kept.pictures.size(), pictures.size());  // the ring frame, cut, known by count
  // The same cut on the last real picture's frame when there is no ring frame.
  Animation b{.width = 4, .height = 1};
  b.frames = {Frame{.chunks = {Chunk{kLiteral, {1, 2, 3, 4}}}}, Frame{.chunks = {Chunk{kLiteral, {4, 3, 2, 1}}}}};
  b.frame_count = 2;
  Bytes short_last = Write(b);
  short_last[128 + 26] += 3;  // the second frame's size
  Read r2 = ReadAll(short_last);
  ASSERT_EQ(r2.pictures.size(), 2u);
  EXPECT_EQ(r2.pictures[1], (Bytes{4, 3, 2, 1}));
  EXPECT_NE(r2.warning.find("frame 1 at offset 154 states 29 bytes, but the file holds only 26 from there on; its "
                            "chunks are whole"), std::string::npos) << r2.warning;
  // One byte short is the pad byte some writers count and never write: no damage.
  short_last[128 + 26] -= 2;
  Read padded_last = ReadAll(short_last);
  ASSERT_EQ(padded_last.pictures.size(), 2u);
  EXPECT_EQ(padded_last.pictures[1], (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(padded_last.warning, "");
  // Cut inside its chunk, the frame is lost.
  short_last.resize(short_last.size() - 2);
  EXPECT_EQ(ReadAll(short_last).pictures.size(), 1u);

  // A chunk whose data ends before its lines do (the frame's size was kept whole).
  Animation a{.width = 8, .height = 8};
  a.frames = {Picture1x1(0), Frame{.chunks = {Chunk{kByteRun, {0, 3, 1}}}}};
  a.frames[0].chunks[0].payload = Bytes(64, 1);
  a.frame_count = 2;
  r = ReadAll(Write(a));
  EXPECT_EQ(r.pictures.size(), 1u);
  EXPECT_NE(r.warning.find("frame 1 (offset "), std::string::npos) << r.warning;
  EXPECT_NE(r.warning.find("chunk 1 of type 15: its data ends before its lines do"), std::string::npos);

  // A chunk too small for its own header.
  a.frames[1] = Frame{.chunks = {Chunk{kLiteral, {}, -3}}};
  r = ReadAll(Write(a));
  EXPECT_EQ(r.pictures.size(), 1u);
  EXPECT_NE(r.warning.find("its size of 3 is too small"), std::string::npos) << r.warning;
}

TEST(Reader, EveryCutAndEveryFlippedByteStaysInsideItsBytes) {
  // Under the sanitizers this is where a read past a size field shows; the reader must end
  // every such file with pictures or a warning, never with more pictures than frames.
  auto pictures = MakePictures(21, 9, 1, 3, 4);
  std::vector<Bytes> files = {Encode(kFlcMagic, 21, 9, 8, Delta::kWord, pictures),
                              Encode(kFliMagic, 21, 9, 8, Delta::kLine, pictures),
                              Encode(kFlcMagic, 21, 9, 24, Delta::kDirectWord,
                                     MakePictures(21, 9, 3, 3, 4))};
  std::mt19937 rng(7);
  for (const Bytes& whole : files) {
    for (size_t n = 128; n <= whole.size(); ++n) {
      Bytes cut(whole.begin(), whole.begin() + ptrdiff_t(n));
      FlicReader reader(cut);
      uint32_t shown = 0;
      while (reader.Next()) ++shown;
      EXPECT_LE(shown, 3u);
    }
    for (int t = 0; t < 2000; ++t) {
      Bytes bad = whole;
      for (int k = 0; k < 3; ++k) bad[128 + rng() % (bad.size() - 128)] = uint8_t(rng());
      try {
        FlicReader reader(bad);
        while (reader.Next()) reader.Rgb();
      } catch (const FlicReadError&) {
      }
    }
  }
}

TEST(Reader, RefusesWhatIsNoFlicOrTooLarge) {
  struct Case {
    uint16_t magic, width, height, depth;
    const char* says;
  } cases[] = {
      {0x1234, 10, 10, 8, "no flic (type word 0x1234)"},
      {kFlcMagic, 10, 10, 1, "depth of 1 bits"},
      {kFlcMagic, 0, 10, 8, "empty"},
      {kFlcMagic, 4097, 10, 8, "4097 x 10 is larger than 4096 x 4096"},
      {kFlcMagic, 10, 5000, 8, "larger than"},
  };
  for (const Case& c : cases) {
    Animation a{.magic = c.magic, .width = c.width, .height = c.height, .depth = c.depth};
    a.frames = {Frame{}};
    try {
      const Bytes file = Write(a);
  FlicReader reader(file);
      ADD_FAILURE() << c.says;
    } catch (const FlicReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  const Bytes short_file(100, 0);
  EXPECT_THROW(FlicReader{short_file}, FlicReadError);
  // A first frame offset past the end of the file.
  Animation a{.width = 1, .height = 1, .frames = {Frame{}}, .first_frame_offset = 100000};
  const Bytes far = Write(a);
  EXPECT_THROW(FlicReader{far}, FlicReadError);
  // More frames than the limit takes.
  Animation many{.width = 1, .height = 1};
  many.frames.assign(12, Frame{});
  const Bytes many_frames = Write(many);
  EXPECT_THROW(FlicReader(many_frames, FlicReadLimits{.max_frames = 10}), FlicReadError);
  EXPECT_NO_THROW(FlicReader(many_frames, FlicReadLimits{.max_frames = 11}));
}

}  // namespace
}  // namespace flicrun::encode
