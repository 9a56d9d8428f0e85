// The replay cache: how many blocks it takes, what they hold, and how a refused store,
// fetch or dispose ends the program.
#include "source/replay_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reader_fixture.h"
#include "source/chunk_reader.h"
#include "run/messages.h"

namespace flicrun::testing {
namespace {

// The exit code when `f` ends the program, nothing when it returns.
std::optional<int> EndCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const ProgramEnd& end) {
    return end.code;
  }
  return std::nullopt;
}

struct CountCase {
  const char* name;
  uint32_t rest;  // bytes of the file from the second frame on: frames, ring frame, trailer
  uint16_t blocks;
};

class BlockCounts : public ReaderTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(BlockCounts, CoverTheRestOfTheFile) {
  const CountCase& c = GetParam();
  // Frame 1 fills what the ring frame (16) and the trailer (4) leave of the rest.
  if (c.rest == 20)
    Use({16 + 10, 16});
  else
    Use({16 + 10, c.rest - 20, 16});
  ASSERT_EQ(tp.dos.file.size() - file.frame_at[1], c.rest);
  Load(0);
  run.reader.BufferLimit = kFrameDataSize;
  BuildReplayCache(run);

  EXPECT_EQ(run.cache.BlockCount, c.blocks);
  EXPECT_TRUE(run.cache.CacheInUse);
  EXPECT_EQ(tp.arrays.stores, c.blocks);
  EXPECT_EQ(tp.arrays.bytes_held, uint64_t(c.blocks) * kBlock);
  // FrameData is left holding the last block: the end of the file, trailer included.
  const uint32_t last = (c.blocks - 1u) * kBlock;
  const uint32_t tail = c.rest - last;
  for (uint32_t i = 0; i < tail; ++i)
    ASSERT_EQ(run.reader.FrameData[i], tp.dos.file[file.frame_at[1] + last + i]) << i;

  // And every block holds its slice of the stream, lent in place or copied out.
  for (bool lend : {true, false}) {
    tp.arrays.lend = lend;
    for (uint16_t b = 0; b < c.blocks; ++b) {
      FetchBlock(run, b);
      const uint8_t* block = run.reader.Block;
      EXPECT_EQ(block == run.reader.FrameData.get(), !lend);
      uint32_t n = std::min(kBlock, c.rest - b * kBlock);
      EXPECT_TRUE(std::equal(block, block + n, tp.dos.file.begin() + file.frame_at[1] + b * kBlock))
          << "block " << b << (lend ? " lent" : " copied");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rests, BlockCounts,
                         ::testing::Values(CountCase{"one_frame_animation", 20, 1},
                                           CountCase{"exactly_one_block", 50000, 1},
                                           CountCase{"exactly_two_blocks", 100000, 2},
                                           CountCase{"one_byte_more", 100001, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, SecondFramePastTheEndOfTheFileKeepsReadingTheFile) {
  Use({16 + 10, 16});
  // A first frame that claims to run far past the end of the file.
  const uint32_t size = 300000;
  for (int k = 0; k < 4; ++k) tp.dos.file[file.frame_at[0] + k] = uint8_t(size >> (8 * k));
  Load(0);
  Load(1);
  EXPECT_FALSE(run.cache.CacheInUse);
  EXPECT_EQ(run.cache.BlockCount, 0);
  EXPECT_EQ(tp.arrays.bytes_held, 0u);
}

TEST_F(ReaderTest, LaterPassesReplayFromTheCacheWithoutTheFile) {
  Use({16 + 10, 16 + 60000, 16});
  Load(0);
  Load(1);
  ASSERT_TRUE(run.cache.CacheInUse);
  const uint32_t reads = tp.dos.reads, seeks = tp.dos.seeks, fetches = tp.arrays.fetches;
  SkipBytes(run, 60000);
  Load(2);
  EXPECT_EQ(run.frame.ChunkCount, 3);
  Load(1, 1);
  EXPECT_EQ(run.cache.BlockIndex, 0);
  EXPECT_EQ(run.reader.BufferPos, 16);
  EXPECT_EQ(run.frame.ChunkCount, 2);
  EXPECT_EQ(tp.dos.reads, reads);
  EXPECT_EQ(tp.dos.seeks, seeks);
  EXPECT_EQ(tp.arrays.creates, 1u) << "built once per run";
  EXPECT_EQ(tp.arrays.fetches, fetches + 2) << "block 1 for frame 2, block 0 for the new pass";
}

// ---- refusals --------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::function<void(TestPlatform&)> arm;
  std::function<void(flicrun::Run&)> act;
  const char* lines;  // what the report writes
};

const char kStoreFetchReport[] =
    "Whoops, OPLARRAY error 2110 has occurred!\n"
    "This is of error class: non-fatal\n";
const char kDisposeReport[] =
    "Whoops, OPLARRAY error 2112 has occurred!\n"
    "This is of error class: fatal\n";

// Frames 0 and 1 loaded, as play begins: every refusal below starts so.
void LoadTheFirstTwoFrames(flicrun::Run& run) {
  run.player.FrameIndex = 0;
  LoadFrame(run);
  run.player.FrameIndex = 1;
  LoadFrame(run);
}

class Refusals : public ReaderTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, EndWithTheLargeArrayReport) {
  const RefusalCase& c = GetParam();
  Use({16 + 10, 16 + 20, 16});
  c.arm(tp);
  std::optional<int> code = EndCode([&] { c.act(run); });
  ASSERT_TRUE(code.has_value()) << "the program goes on";
  EXPECT_EQ(*code, 0);
  EXPECT_NE(tp.console.output.find(c.lines), std::string::npos) << tp.console.output;
  EXPECT_EQ(tp.arrays.disposes, 1u) << "the blocks are given back once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        RefusalCase{"store", [](TestPlatform& p) { p.arrays.refuse_store_at = 1; },
                    LoadTheFirstTwoFrames, kStoreFetchReport},
        RefusalCase{"fetch", [](TestPlatform& p) { p.arrays.refuse_fetch_at = 1; },
                    LoadTheFirstTwoFrames, kStoreFetchReport},
        // Only inconsistent frame sizes read past the last block: here a skip far beyond
        // the one block the file fills.
        RefusalCase{"fetch_past_the_last_block", [](TestPlatform&) {},
                    [](flicrun::Run& run) {
                      LoadTheFirstTwoFrames(run);
                      SkipBytes(run, 60000);
                    },
                    kStoreFetchReport},
        RefusalCase{"dispose", [](TestPlatform& p) { p.arrays.refuse_dispose = true; },
                    [](flicrun::Run& run) {
                      LoadTheFirstTwoFrames(run);
                      ReleaseReplayCache(run);
                    },
                    kDisposeReport}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, ReleaseGivesTheMemoryBackAndMayBeRepeated) {
  Use({16 + 10, 16 + 20, 16});
  Load(0);
  Load(1);
  ASSERT_GT(tp.arrays.bytes_held, 0u);
  ReleaseReplayCache(run);
  EXPECT_EQ(tp.arrays.bytes_held, 0u);
  EXPECT_EQ(run.cache.Blocks, nullptr);
  ReleaseReplayCache(run);
  EXPECT_EQ(tp.arrays.disposes, 1u);

  // A block asked for after the release is refused like any other failed fetch.
  std::optional<int> code = EndCode([&] { FetchBlock(run, 0); });
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(tp.console.output.find(kStoreFetchReport), std::string::npos) << tp.console.output;
}

// The reader goes on holding the block it read, in its own buffer, once the cache that
// lent it is gone: not the last block the cache was built through.
TEST_F(ReaderTest, ReleaseKeepsTheLentBlockInFrameData) {
  Use({16 + 10, 16 + 60000, 16});
  Load(0);
  Load(1);
  ASSERT_EQ(run.cache.BlockCount, 2);
  ASSERT_NE(run.reader.Block, run.reader.FrameData.get()) << "block 0 lent";
  ReleaseReplayCache(run);
  ASSERT_EQ(run.reader.Block, run.reader.FrameData.get());
  for (uint32_t i = 0; i < kBlock; ++i) ASSERT_EQ(run.reader.FrameData[i], StreamByte(i)) << i;
  EXPECT_EQ(ReadByte(run), StreamByte(16));
}

// A run-time error during play is reported by the exit report, which gives the blocks
// back as every other ending with a report does.
TEST_F(ReaderTest, RunTimeErrorDuringPlayGivesTheMemoryBack) {
  Use({16 + 10, 16 + 20, 16});
  Load(0);
  Load(1);
  ASSERT_GT(tp.arrays.bytes_held, 0u);
  InstallExitReport(run);
  std::optional<int> code = EndCode([&] { tp.platform.RunErrorAt(200, ErrorPlace{0x12, 0x3456}); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(tp.console.output, "Fatal error 200 at 0012:3456, Division by zero.\n");
  EXPECT_EQ(tp.arrays.bytes_held, 0u);
  EXPECT_EQ(tp.arrays.disposes, 1u);
}

}  // namespace
}  // namespace flicrun::testing
