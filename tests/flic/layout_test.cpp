// Byte layouts the writer produces, checked against explicit bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "flic/raw_chunks.h"

namespace flicrun::encode {
namespace {

using Bytes = std::vector<uint8_t>;

// Assembles a little-endian word: the bytes 12 AF read as 0xAF12. Nothing checks the range, so the
// caller must first know that at + 1 lies inside the buffer.
uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
// The high word is widened to unsigned before the shift, because a value of 0x8000 or more shifted
// left by 16 would not fit a signed int.
uint32_t Long(const Bytes& b, size_t at) { return Word(b, at) | static_cast<uint32_t>(Word(b, at + 2)) << 16; }

TEST(Header, FlcFieldsAndFrameOffsets) {
  Animation a;
  a.width = 320;
  a.height = 200;
  a.speed = 70;
  a.gap = {9, 9, 9, 9};
  a.frames = {Frame{.chunks = {Chunk{kByteRun, {1, 2, 3}}}}, Frame{}};
  Bytes file = Write(a);
  // A 128-byte header, the 4 gap bytes, a 16-byte frame header with a chunk of 6 + 3 bytes, then
  // the empty frame: 173 in all. The size is asserted first so the fixed offsets below stay in
  // bounds.
  ASSERT_EQ(file.size(), 128u + 4 + (16 + 9) + 16);
  EXPECT_EQ(Long(file, 0), file.size());
  EXPECT_EQ(Word(file, 4), 0xAF12);
  EXPECT_EQ(Word(file, 6), 1);  // the ring frame is not counted
  EXPECT_EQ(Word(file, 8), 320);
  EXPECT_EQ(Word(file, 10), 200);
  EXPECT_EQ(Word(file, 12), 8);
  EXPECT_EQ(Word(file, 16), 70);
  EXPECT_EQ(Word(file, 18), 0);
  // The gap moves the first frame from 128 to 132, and the second follows its 25 bytes at 157.
  EXPECT_EQ(Long(file, 80), 132u);
  EXPECT_EQ(Long(file, 84), 132u + 25);
  EXPECT_EQ(file[128], 9);
  // The first frame and its chunk.
  EXPECT_EQ(Long(file, 132), 25u);
  EXPECT_EQ(Word(file, 136), 0xF1FA);
  EXPECT_EQ(Word(file, 138), 1);
  EXPECT_EQ(Long(file, 148), 9u);
  EXPECT_EQ(Word(file, 152), 15);
  EXPECT_EQ((Bytes{file.begin() + 154, file.begin() + 157}), (Bytes{1, 2, 3}));
  // The ring frame: an empty frame of 16 bytes.
  EXPECT_EQ(Long(file, 157), 16u);
}

TEST(Header, FliLeavesFrameOffsetsUnlessGiven) {
  Animation a{.magic = kFliMagic, .width = 320, .height = 200, .speed = 5};
  a.frames = {Frame{}, Frame{}};
  Bytes plain = Write(a);
  EXPECT_EQ(Word(plain, 4), 0xAF11);
  EXPECT_EQ(Long(plain, 80), 0u);
  EXPECT_EQ(Long(plain, 84), 0u);
  EXPECT_EQ(Long(plain, 128), 16u);
  // Values stated by the caller are written as they are, even when they contradict the content;
  // the bytes that follow keep their length.
  a.first_frame_offset = 4000;
  a.frame_count = 7;
  a.size = 1;
  Bytes stated = Write(a);
  EXPECT_EQ(Long(stated, 80), 4000u);
  EXPECT_EQ(Word(stated, 6), 7);
  EXPECT_EQ(Long(stated, 0), 1u);
  EXPECT_EQ(stated.size(), plain.size());
}

TEST(Frame, OverridesAndTrailingBytes) {
  Frame f;
  f.magic = kNoDelayFrameMagic;
  f.chunks = {Chunk{kLabel, {0xAA}, 1}};  // states a size one byte larger than its data
  f.trailing = {1, 2};
  f.reserved = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes b = WriteFrame(f);
  EXPECT_EQ(b.size(), 16u + 7 + 2);
  // The frame's size counts the bytes really present, trailing ones included, and not the extra
  // byte the chunk claims: 16 + 7 + 2.
  EXPECT_EQ(Long(b, 0), 25u);
  EXPECT_EQ(Word(b, 4), 0xF1FE);
  EXPECT_EQ(Word(b, 6), 1);
  EXPECT_EQ(b[8], 1);
  EXPECT_EQ(b[15], 8);
  // The chunk claims 6 + 1 + 1 bytes though only 7 are written.
  EXPECT_EQ(Long(b, 16), 8u);
  EXPECT_EQ(Word(b, 20), 30);
  f.size = -3;
  f.chunk_count = 0xFFFF;
  b = WriteFrame(f);
  EXPECT_EQ(Long(b, 0), 0xFFFFFFFDu);
  EXPECT_EQ(Word(b, 6), 0xFFFF);
}

TEST(SelfPlaying, AppendsTrailerWithAnimationOffset) {
  Bytes player = {0x4D, 0x5A, 0, 0, 0};
  Bytes flic = {1, 2, 3};
  // The last four bytes hold the player's length, 5, which is where the animation starts.
  EXPECT_EQ(SelfPlaying(player, flic), (Bytes{0x4D, 0x5A, 0, 0, 0, 1, 2, 3, 5, 0, 0, 0}));
}

TEST(Payloads, PacketsAsStated) {
  struct Case {
    const char* name;
    Bytes got, want;
  };
  std::vector<PalettePacket> palette = {{10, 2, {1, 2, 3, 4, 5, 6}}, {5, 1, {7, 8, 9}}};
  // The first line's count comes from its three packets; the second has no packets and states 255
  // instead.
  std::vector<RunLine> runs = {{{{3, {0x41}}, {-2, {1, 2}}, {0, {}}}}, {{}, 255}};
  std::vector<DeltaLine> deltas = {{{{3, 2, {7, 8}}, {255, 0, {}}, {0, -128, {5}}}}, {}};
  // Negative words go out in two's complement, low byte first: -5 is FB FF and -1001 is 17 FC. The
  // stated 300 becomes 2C 01.
  std::vector<WordLine> words = {{{-5, -1001}, {{3, 1, {0xAB, 0xCD}}, {0, -2, {1, 2}}}},
                                 {{}, {}, 300}};
  Case cases[] = {
      {"palette", PalettePayload(palette), {2, 0, 10, 2, 1, 2, 3, 4, 5, 6, 5, 1, 7, 8, 9}},
      {"palette count", PalettePayload({}, -1), {0xFF, 0xFF}},
      {"byte run", ByteRunPayload(runs), {3, 3, 0x41, 0xFE, 1, 2, 0, 255}},
      {"line delta", LineDeltaPayload(5, deltas),
       {5, 0, 2, 0, 3, 3, 2, 7, 8, 255, 0, 0, 0x80, 5, 0}},
      {"line delta count", LineDeltaPayload(0, {}, 9), {0, 0, 9, 0}},
      {"word delta", WordDeltaPayload(words),
       {2, 0, 0xFB, 0xFF, 0x17, 0xFC, 2, 0, 3, 1, 0xAB, 0xCD, 0, 0xFE, 1, 2, 0x2C, 1}},
      {"word delta count", WordDeltaPayload({}, -3), {0xFD, 0xFF}},
      {"literal", LiteralPayload(Bytes{4, 5}), {4, 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  Chunk stamp = FillerChunk(kStamp, 1000);
  EXPECT_EQ(stamp.type, kStamp);
  EXPECT_EQ(WriteChunk(stamp).size(), 1006u);
  EXPECT_EQ(Long(WriteChunk(stamp), 0), 1006u);
}

}  // namespace
}  // namespace flicrun::encode
