// Palette chunks (types 4 and 11): packets into the colour table, the whole table into the
// DAC, and the reader left at the chunk's end whatever the payload holds.
#include "display/vga.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/test_platform.h"

namespace flicrun {
namespace {

using testing::TestPlatform;
using Bytes = std::vector<uint8_t>;

struct PaletteRun {
  PaletteRun() : run(tp.platform) {
    run.PaletteBuffer.reset(new uint8_t[kPaletteBufferSize]);
    tp.display.SetMode(0x13);
  }
  // Feeds one chunk whose payload is `payload`, with the reader standing on its first byte
  // and more frame data behind it.
  void Load(uint16_t type, const Bytes& payload) {
    std::memset(run.reader.FrameData.get(), 0x5A, kFrameDataSize);
    std::memcpy(run.reader.FrameData.get(), payload.data(), payload.size());
    run.reader.BufferPos = 0;
    run.reader.BufferLimit = kFrameDataSize;
    run.reader.ChunkConsumed = 6;
    run.chunk.Size = int32_t(payload.size() + 6);
    run.chunk.Type = type;
    LoadPaletteChunk(run);
  }
  std::vector<int> Colour(int i) const { return {run.dac[3 * i], run.dac[3 * i + 1], run.dac[3 * i + 2]}; }
  TestPlatform tp;
  Run run;
};

Bytes Packets(int16_t count, std::initializer_list<Bytes> packets) {
  Bytes out{uint8_t(count), uint8_t(uint16_t(count) >> 8)};
  for (const Bytes& p : packets) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PaletteChunk, PacketsSkipFromWhereThePreviousEnded) {
  PaletteRun p;
  p.Load(11, Packets(2, {{10, 2, 1, 2, 3, 4, 5, 6}, {5, 1, 7, 8, 9}}));
  EXPECT_EQ(p.Colour(10), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(p.Colour(11), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(p.Colour(17), (std::vector<int>{7, 8, 9}));
  for (int i : {0, 9, 12, 16, 18, 255}) EXPECT_EQ(p.Colour(i), (std::vector<int>{0, 0, 0})) << i;
  EXPECT_EQ(std::memcmp(p.tp.display.Dac(), p.run.dac.data(), 768), 0);
  EXPECT_EQ(p.run.reader.BufferPos, 15);
  EXPECT_EQ(p.run.reader.ChunkConsumed, 21);
}

TEST(PaletteChunk, ComponentRangesOfTheTwoTypes) {
  PaletteRun p;
  p.Load(4, Packets(1, {{0, 2, 255, 128, 3, 4, 7, 8}}));
  EXPECT_EQ(p.Colour(0), (std::vector<int>{63, 32, 0}));
  EXPECT_EQ(p.Colour(1), (std::vector<int>{1, 1, 2}));
  p.Load(11, Packets(1, {{0, 1, 63, 0, 31}}));
  EXPECT_EQ(p.Colour(0), (std::vector<int>{63, 0, 31}));
  EXPECT_EQ(p.Colour(1), (std::vector<int>{1, 1, 2}));  // kept from the chunk before
}

TEST(PaletteChunk, CountZeroMeans256Colours) {
  PaletteRun p;
  Bytes packet{0, 0};
  for (int i = 0; i < 768; ++i) packet.push_back(uint8_t(i % 64));
  p.Load(11, Packets(1, {packet}));
  EXPECT_EQ(p.Colour(0), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(p.Colour(255), (std::vector<int>{61, 62, 63}));
  EXPECT_EQ(p.tp.display.Dac()[767], 63);
}

TEST(PaletteChunk, NoPacketsStillReloadsTheWholeDac) {
  for (int16_t count : {int16_t(0), int16_t(-1)}) {
    PaletteRun p;
    p.run.dac.fill(9);
    p.Load(11, Packets(count, {{0, 1, 50, 50, 50}}));
    EXPECT_EQ(p.Colour(0), (std::vector<int>{9, 9, 9}));
    EXPECT_EQ(std::memcmp(p.tp.display.Dac(), p.run.dac.data(), 768), 0);
    EXPECT_EQ(p.run.reader.ChunkConsumed, 13);
  }
}

TEST(PaletteChunk, ColoursPastTheTableAreIgnored) {
  PaletteRun p;
  p.run.dac.fill(0);
  // Colour 255 and then two that do not exist; then a skip far past the end.
  p.Load(11, Packets(2, {{255, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {200, 1, 10, 11, 12}}));
  EXPECT_EQ(p.Colour(255), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(p.Colour(0), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(p.run.reader.ChunkConsumed, 6 + 2 + 11 + 5);
}

TEST(PaletteChunk, PacketsPastThePayloadAreIgnored) {
  PaletteRun p;
  // An earlier, longer chunk leaves its bytes in the palette buffer.
  p.Load(11, Packets(2, {{0, 1, 1, 1, 1}, {0, 1, 2, 2, 2}}));
  p.run.dac.fill(0);
  // Three packets announced, one and a half present: the second stops at the payload's end.
  p.Load(11, Packets(3, {{0, 1, 7, 7, 7}, {0, 1, 8}}));
  EXPECT_EQ(p.Colour(0), (std::vector<int>{7, 7, 7}));
  EXPECT_EQ(p.Colour(1), (std::vector<int>{8, 0, 0}));
  EXPECT_EQ(p.Colour(2), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(p.run.reader.BufferPos, 10);
}

TEST(PaletteChunk, PayloadLongerThanTheBufferIsReadThrough) {
  PaletteRun p;
  Bytes payload = Packets(2, {{0, 1, 3, 4, 5}});
  payload.resize(3000, 0);
  // A second packet that would start at byte 2000 lies outside what is kept.
  payload[2000] = 0;
  payload[2001] = 1;
  payload[2002] = 60;
  p.Load(11, payload);
  EXPECT_EQ(p.Colour(0), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(p.run.reader.BufferPos, 3000);
  EXPECT_EQ(p.run.reader.ChunkConsumed, 3006);
}

TEST(PaletteChunk, ChunkCountsAsConsumedInFullWhateverItHolds) {
  PaletteRun p;
  // The stated size runs a byte past the packets.
  Bytes payload = Packets(1, {{0, 1, 1, 2, 3}});
  payload.push_back(0);
  p.Load(4, payload);
  EXPECT_EQ(p.run.reader.ChunkConsumed, p.run.chunk.Size);
  EXPECT_EQ(p.run.reader.BufferPos, int32_t(payload.size()));
}

}  // namespace
}  // namespace flicrun
