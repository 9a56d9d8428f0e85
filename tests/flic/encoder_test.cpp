// What the encoders emit for small pictures, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "flic/raw_chunks.h"

namespace flicrun::encode {
namespace {

using Bytes = std::vector<uint8_t>;

// A line is a packet count, then packets led by a signed count: positive repeats the next byte,
// negative takes that many literal bytes, so 0xFE is two literals. In 3 1 1 2 the pair stays
// inside one literal because splitting would take 7 bytes instead of 6. At the start of 1 1 2 both
// ways take 5 bytes, and the repeat packet is expected.
TEST(EncodeByteRun, RepeatsAndLiteralsPerLine) {
  struct Case {
    const char* name;
    Bytes rows;
    uint16_t row_bytes, height;
    Bytes want;
  } cases[] = {
      {"repeat then literal", {5, 5, 5, 5, 1, 2}, 6, 1, {2, 4, 5, 0xFE, 1, 2}},
      {"a pair within a literal", {3, 1, 1, 2}, 4, 1, {1, 0xFC, 3, 1, 1, 2}},
      {"a pair on its own", {1, 1, 2}, 3, 1, {2, 2, 1, 0xFF, 2}},
      {"two lines", {7, 7, 7, 9}, 2, 2, {1, 2, 7, 1, 0xFE, 7, 9}},
      {"127 repeats at most", Bytes(130, 3), 130, 1, {2, 127, 3, 3, 3}},
      {"128 literals at most", Bytes(), 0, 0, {}},
      {"no lines", {}, 4, 0, {}},
  };
  // A line of 129 different bytes: a literal of 128 and one of 1.
  Bytes distinct(129);
  for (int i = 0; i < 129; ++i) distinct[i] = static_cast<uint8_t>(i);
  // The row is filled in by position, so a case added above it in the table has to move this index
  // as well.
  cases[5].rows = distinct;
  cases[5].row_bytes = 129;
  cases[5].height = 1;
  // One count byte reaches -128 at most, written 0x80, so the 129th byte needs a second literal
  // packet with count 0xFF, that is -1.
  cases[5].want = {2, 0x80};
  cases[5].want.insert(cases[5].want.end(), distinct.begin(), distinct.begin() + 128);
  cases[5].want.insert(cases[5].want.end(), {0xFF, 128});
  for (const Case& c : cases) {
    Chunk chunk = EncodeByteRun(c.rows, c.row_bytes, c.height);
    EXPECT_EQ(chunk.type, kByteRun) << c.name;
    EXPECT_EQ(chunk.payload, c.want) << c.name;
  }
}

// The packet count is a single byte and cannot hold 512. The line is then cut into literals of 128
// bytes, 1024 / 128 = 8 packets of 1 + 128 bytes each, behind the count.
TEST(EncodeByteRun, LineOfTooManyPacketsFallsBackToLiterals) {
  // Runs of three and single bytes by turns: 2 packets per 4 bytes, 512 for the line.
  Bytes row(1024);
  for (int i = 0; i < 1024; ++i) row[i] = (i % 4 == 3) ? 1 : 2;
  Chunk chunk = EncodeByteRun(row, 1024, 1);
  ASSERT_EQ(chunk.payload.size(), 1u + 8 * 129);
  EXPECT_EQ(chunk.payload[0], 8);
  EXPECT_EQ(chunk.payload[1], 0x80);
  // Two lines of 6 bytes need 12, so a buffer of 10 is refused.
  EXPECT_THROW(EncodeByteRun(Bytes(10), 6, 2), std::invalid_argument);
}

// Each line starts on a new byte: the ninth pixel goes to bit 7 of a second byte and the other
// bits there stay 0. RowBytes rounds up to whole bytes but not to an even number, as 9 and 27
// show.
TEST(PackOneBit, LeftmostPixelInBitSeven) {
  Bytes pixels = {1, 0, 0, 0, 0, 0, 0, 1, 1,  //
                  0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(PackOneBit(pixels, 9, 2), (Bytes{0x81, 0x80, 0x00, 0x80}));
  EXPECT_EQ(RowBytes(9, 1), 2u);
  EXPECT_EQ(RowBytes(9, 16), 18u);
  EXPECT_EQ(RowBytes(9, 24), 27u);
  EXPECT_EQ(RowBytes(9, 8), 9u);
}

// The payload opens with two little-endian words, the first changed line and the number of lines
// through the last changed one. A packet is a column skip, a signed count and data. The signs are
// the reverse of the byte run's: positive copies, negative repeats, so 0xF8 is 8 repeats. An
// unchanged line in between still needs its zero packet count.
TEST(EncodeLineDelta, FirstLineCountAndPackets) {
  Bytes prev(4 * 8, 0);
  Bytes cur = prev;
  cur[1 * 8 + 3] = 0xA;
  cur[1 * 8 + 4] = 0xB;
  for (int x = 0; x < 8; ++x) cur[3 * 8 + x] = 6;  // a repeat of the whole line
  Chunk chunk = EncodeLineDelta(prev, cur, 8, 4);
  EXPECT_EQ(chunk.type, kLineDelta);
  EXPECT_EQ(chunk.payload, (Bytes{1, 0, 3, 0,            // lines 1 to 3
                                  1, 3, 2, 0xA, 0xB,     // copy of 2 at column 3
                                  0,                     // line 2 unchanged
                                  1, 0, 0xF8, 6}));      // 8 repeats
  EXPECT_EQ(EncodeLineDelta(prev, prev, 8, 4).payload, (Bytes{0, 0, 0, 0}));
}

// A skip is one byte, so column 500 is reached by 255 with an empty copy, then 245. Copying the
// two unchanged bytes costs as much as the skip and count of another packet, and saves a packet.
TEST(EncodeLineDelta, LongSkipsAndShortGaps) {
  Bytes prev(600, 0), cur(600, 0);
  cur[500] = 1;
  cur[503] = 2;  // a gap of two is copied with its neighbours
  EXPECT_EQ(EncodeLineDelta(prev, cur, 600, 1).payload,
            (Bytes{0, 0, 1, 0, 2, 255, 0, 245, 4, 1, 0, 0, 2}));
}

// The fallback copies from column 0 through the last changed byte, column 1020, and leaves out the
// unchanged tail: 1021 = 8 * 127 + 5.
TEST(EncodeLineDelta, LineOfTooManyPacketsFallsBackToCopies) {
  // Every fourth byte changes: 256 stretches, one too many for the count byte.
  Bytes prev(1024, 0), cur(1024, 0);
  for (int i = 0; i < 1024; i += 4) cur[i] = 1;
  Bytes payload = EncodeLineDelta(prev, cur, 1024, 1).payload;
  ASSERT_EQ(payload.size(), 4u + 1 + 9 * 2 + 1021);
  EXPECT_EQ(payload[4], 9);  // 8 copies of 127 and one of 5
  EXPECT_EQ(payload[5], 0);
  EXPECT_EQ(payload[6], 127);
  // Past the 4 header bytes, the packet count, eight packets of 2 + 127 bytes and the ninth
  // packet's skip lies its count.
  EXPECT_EQ(payload[4 + 1 + 8 * 129 + 1], 5);
}

// The leading word counts only lines that carry packets. Unchanged lines before them become a
// negative line word, here 0xFFFE for -2. Within a packet the skip is in pixels but the count is
// in 2-byte words.
TEST(EncodeWordDelta, LineSkipAndWordPackets) {
  Bytes prev(3 * 6, 0);
  Bytes cur = prev;
  cur[2 * 6 + 2] = 0xA;
  cur[2 * 6 + 3] = 0xB;
  Chunk chunk = EncodeWordDelta(prev, cur, 6, 3);
  EXPECT_EQ(chunk.type, kWordDelta);
  EXPECT_EQ(chunk.payload, (Bytes{1, 0, 0xFE, 0xFF, 1, 0, 2, 1, 0xA, 0xB}));
  EXPECT_EQ(EncodeWordDelta(prev, prev, 6, 3).payload, (Bytes{0, 0}));
}

// Data comes in words of two pixels, so a single changed pixel takes its unchanged right neighbour
// along. Where the line ends first, as with one or three changed pixels filling it, the word is
// completed with a 0 that lies beyond the picture's edge.
TEST(EncodeWordDelta, OddStretchesTakeANeighbour) {
  struct Case {
    const char* name;
    Bytes prev, cur;
    uint16_t width;
    Bytes want;
  } cases[] = {
      {"grows right", {0, 0, 0, 0, 0}, {0, 7, 0, 0, 0}, 5, {1, 0, 1, 0, 1, 1, 7, 0}},
      {"grows left at the edge", {0, 0, 0, 0, 0}, {0, 0, 0, 3, 7}, 5, {1, 0, 1, 0, 3, 1, 3, 7}},
      {"one pixel wide", {0}, {9}, 1, {1, 0, 1, 0, 0, 1, 9, 0}},
      {"whole odd line", {0, 0, 0}, {1, 2, 3}, 3, {1, 0, 1, 0, 0, 2, 1, 2, 3, 0}},
      {"fill of equal words", Bytes(8, 0), Bytes(8, 4), 8, {1, 0, 1, 0, 0, 0xFC, 4, 4}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EncodeWordDelta(c.prev, c.cur, c.width, 1).payload, c.want) << c.name;
}

// The 2500 unchanged lines become -1000, -1000 and -500, which are 0xFC18, 0xFC18 and 0xFE0C with
// the low byte first.
TEST(EncodeWordDelta, SkipsSplitAtMinusThousand) {
  const uint16_t height = 2501;
  Bytes prev(2 * height, 0), cur = prev;
  cur[2 * 2500] = 1;
  cur[2 * 2500 + 1] = 2;
  EXPECT_EQ(EncodeWordDelta(prev, cur, 2, height).payload,
            (Bytes{1, 0, 0x18, 0xFC, 0x18, 0xFC, 0x0C, 0xFE, 1, 0, 0, 1, 1, 2}));
}

// Counts are in whole pixels, with the byte run's signs: 3 repeats one 2-byte pixel three times,
// and 0xFE is followed by two pixels, four bytes.
TEST(EncodeDirect, ByteRunOfPixels) {
  // 2-byte pixels: three equal ones and two different.
  Bytes row = {1, 2, 1, 2, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(EncodeDirectByteRun(row, 5, 1, 2).payload,
            (Bytes{2, 3, 1, 2, 0xFE, 3, 4, 5, 6}));
  EXPECT_EQ(EncodeDirectByteRun(row, 5, 1, 2).type, kDirectByteRun);
  EXPECT_THROW(EncodeDirectByteRun(row, 5, 1, 4), std::invalid_argument);
}

// Skips and counts are both in pixels here, so an odd stretch needs no neighbour. A pixel is
// stored whole even if one byte of it changed, hence 9, 0, 0.
TEST(EncodeDirect, WordDeltaInPixels) {
  // 3-byte pixels, 6 a line, 2 lines; line 1: pixel 1 changes, pixels 3 to 5 become equal.
  Bytes prev(2 * 18, 0), cur = prev;
  uint8_t* line = cur.data() + 18;
  line[3] = 9;
  for (int p = 3; p < 6; ++p) {
    line[3 * p] = 1;
    line[3 * p + 1] = 2;
    line[3 * p + 2] = 3;
  }
  Chunk chunk = EncodeDirectWordDelta(prev, cur, 6, 2, 3);
  EXPECT_EQ(chunk.type, kDirectWordDelta);
  EXPECT_EQ(chunk.payload, (Bytes{1, 0, 0xFF, 0xFF, 2, 0,  //
                                  1, 1, 9, 0, 0,           // skip 1 pixel, copy 1
                                  1, 0xFD, 1, 2, 3}));     // skip 1, three repeats
}

// A palette payload is a packet count word, then packets of colours to skip, colours to set and
// three bytes for each colour. A count of 0 stands for 256, which the byte cannot hold.
TEST(EncodePalette, FullTableAndDeltas) {
  Palette a{};
  for (int i = 0; i < 768; ++i) a[i] = static_cast<uint8_t>(i);
  Chunk full = EncodePalette(kPalette256, a);
  ASSERT_EQ(full.payload.size(), 2u + 2 + 768);
  EXPECT_EQ((Bytes{full.payload.begin(), full.payload.begin() + 5}), (Bytes{1, 0, 0, 0, 0}));
  EXPECT_EQ(full.payload[4 + 255], 255);
  Chunk six = EncodePalette(kPalette64, a);
  EXPECT_EQ(six.type, kPalette64);
  // The 64-level table stores each component shifted down by two bits, so 255 becomes 63.
  EXPECT_EQ(six.payload[4 + 255], 63);

  Palette b = a;
  for (int i : {30, 34, 53}) b[i] ^= 0x80;  // colours 10, 11 and 17
  b[60] ^= 1;                                // below the DAC's 6 bits: no change
  auto delta = EncodePaletteDelta(kPalette64, a, b);
  ASSERT_TRUE(delta);
  // Two packets: skip 10 colours and set 2, then skip 5, from colour 12 to 17, and set 1. All
  // three components of a colour are written even when one changed.
  Bytes want = {2, 0, 10, 2};
  for (int i = 30; i < 36; ++i) want.push_back(static_cast<uint8_t>(b[i] >> 2));
  want.insert(want.end(), {5, 1});
  for (int i = 51; i < 54; ++i) want.push_back(static_cast<uint8_t>(b[i] >> 2));
  EXPECT_EQ(delta->payload, want);
  // Equal palettes give no chunk at all, not an empty one.
  EXPECT_FALSE(EncodePaletteDelta(kPalette256, a, a));
  Palette inverse{};
  for (int i = 0; i < 768; ++i) inverse[i] = static_cast<uint8_t>(~a[i]);
  auto all = EncodePaletteDelta(kPalette256, a, inverse);
  ASSERT_TRUE(all);
  EXPECT_EQ((Bytes{all->payload.begin(), all->payload.begin() + 4}), (Bytes{1, 0, 0, 0}));
  EXPECT_THROW(EncodePalette(7, a), std::invalid_argument);
}

// The chunk types follow from depth and the FLI flag. Each picture is one flat value, so every
// later frame, the ring frame from 3 back to 1 included, has a real change to encode. The
// direct-colour depths get no palette chunk although a palette is supplied.
TEST(AnimationFromPictures, FramesAndChunkTypes) {
  struct Case {
    const char* name;
    uint16_t depth;
    bool fli;
    std::vector<uint16_t> first, delta;
    uint16_t magic;
  } cases[] = {
      {"FLC", 8, false, {kPalette256, kByteRun}, {kWordDelta}, kFlcMagic},
      {"FLI", 8, true, {kPalette64, kByteRun}, {kLineDelta}, kFliMagic},
      {"one-bit", 1, false, {kPalette256, kByteRun}, {kLineDelta}, kFlcMagic},
      {"hi-colour", 16, false, {kDirectByteRun}, {kDirectWordDelta}, kFlcMagic},
      {"15 bits", 15, false, {kDirectByteRun}, {kDirectWordDelta}, 0},
      {"true colour", 24, false, {kDirectByteRun}, {kDirectWordDelta}, kFlcMagic},
  };
  for (const Case& c : cases) {
    PictureSequence s{.width = 10, .height = 4, .depth = c.depth, .speed = 3, .fli = c.fli};
    size_t bytes = RowBytes(10, c.depth) * 4;
    for (uint8_t v : {1, 2, 3}) s.pictures.push_back(Bytes(bytes, v));
    // One palette serves all three pictures, so no later frame carries a palette chunk.
    s.palettes.resize(1);
    Animation a = AnimationFromPictures(s);
    EXPECT_EQ(a.magic, c.magic) << c.name;
    EXPECT_EQ(a.depth, c.depth) << c.name;
    ASSERT_EQ(a.frames.size(), 4u) << c.name;  // three pictures and the ring frame
    std::vector<uint16_t> types;
    for (const Chunk& chunk : a.frames[0].chunks) types.push_back(chunk.type);
    EXPECT_EQ(types, c.first) << c.name;
    for (size_t f = 1; f < 4; ++f) {
      types.clear();
      for (const Chunk& chunk : a.frames[f].chunks) types.push_back(chunk.type);
      EXPECT_EQ(types, c.delta) << c.name << " frame " << f;
    }
  }
}

// The pictures are identical, yet each later frame still holds a delta chunk, so a second chunk
// can only be the palette's. The ring frame goes from the third palette to the first, which are
// equal.
TEST(AnimationFromPictures, PaletteDeltaOnlyWhereThePaletteChanges) {
  PictureSequence s{.width = 2, .height = 2};
  s.pictures = {Bytes(4, 1), Bytes(4, 1), Bytes(4, 1)};
  s.palettes.resize(3);
  s.palettes[1][0] = 200;
  Animation a = AnimationFromPictures(s);
  ASSERT_EQ(a.frames.size(), 4u);
  EXPECT_EQ(a.frames[1].chunks.size(), 2u);  // palette change and an empty delta
  EXPECT_EQ(a.frames[2].chunks.size(), 2u);  // back again
  EXPECT_EQ(a.frames[3].chunks.size(), 1u);  // ring: no palette change
  // Two palettes for three pictures are neither one shared palette nor one for each, and are
  // refused.
  s.palettes.resize(2);
  EXPECT_THROW(AnimationFromPictures(s), std::invalid_argument);
  s.palettes.clear();
  s.pictures.push_back(Bytes(3));
  EXPECT_THROW(AnimationFromPictures(s), std::invalid_argument);
}

}  // namespace
}  // namespace flicrun::encode
