// The reader at the edges of its blocks, in file mode and cache mode: where each read ends,
// what it hands out, how many file reads a frame costs, and that no file can move it
// outside its buffer.
#include "source/chunk_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "reader_fixture.h"
#include "source/replay_cache.h"

namespace flicrun::testing {
namespace {

// ---- reads and skips at block boundaries ------------------------------------------------

enum class Op { Byte, Word, Block, Skip };

struct EdgeCase {
  const char* name;
  Op op;
  uint32_t n;           // for Block and Skip
  uint32_t block, pos;  // where the operation starts
  int32_t end_pos;      // BufferPos afterwards
  uint32_t end_stream;  // stream offset of the next byte afterwards
};

const EdgeCase kEdgeCases[] = {
    {"word_inside_block_end", Op::Word, 0, 0, 49998, 50000, 50000},
    {"word_split_across_blocks", Op::Word, 0, 0, 49999, 1, 50001},
    {"word_starting_at_the_limit", Op::Word, 0, 0, 50000, 2, 50002},
    {"byte_before_the_limit", Op::Byte, 0, 0, 49999, 50000, 50000},
    {"byte_at_the_limit", Op::Byte, 0, 0, 50000, 1, 50001},
    {"block_of_10_with_11_left", Op::Block, 10, 0, 49989, 49999, 49999},
    {"block_of_10_with_10_left", Op::Block, 10, 0, 49990, 0, 50000},
    {"block_of_10_with_4_left", Op::Block, 10, 0, 49996, 6, 50006},
    {"block_ending_at_the_next_limit", Op::Block, 50010, 0, 49990, 50000, 100000},
    {"block_over_two_refills", Op::Block, 100020, 0, 49990, 10, 150010},
    {"skip_ending_at_the_limit", Op::Skip, 10, 0, 49990, 50000, 50000},
    {"skip_of_0_at_the_limit", Op::Skip, 0, 0, 50000, 0, 50000},
    {"skip_starting_at_the_limit", Op::Skip, 7, 0, 50000, 7, 50007},
    {"skip_one_past_the_limit", Op::Skip, 11, 0, 49990, 1, 50001},
    {"skip_over_a_whole_block", Op::Skip, 100010, 0, 49990, 50000, 150000},
    {"skip_of_0_inside_a_block", Op::Skip, 0, 1, 123, 123, 50123},
};

class ReaderEdges : public ReaderTest,
                    public ::testing::WithParamInterface<std::tuple<bool, EdgeCase>> {
 protected:
  bool cache_mode() const { return std::get<0>(GetParam()); }

  // Cache mode: frame 1 is one long frame in a cache of five blocks. File mode: frame 0 is
  // one long frame whose later blocks come from refills.
  void SetUp() override {
    if (cache_mode()) {
      Use({16 + 10, 16 + 200000, 16});
      Load(0);
      Load(1);
      ASSERT_TRUE(run.cache.CacheInUse);
      stream_start_ = file.frame_at[1];
    } else {
      Use({16 + 200000, 16}, /*no_cache=*/true);
      Load(0);
      stream_start_ = file.frame_at[0] + 16;
    }
  }
  void Place(uint32_t block, uint32_t pos) {
    if (cache_mode()) {
      run.cache.BlockIndex = uint16_t(block);
      FetchBlock(run, uint16_t(block));
    } else {
      for (uint32_t i = 0; i < block; ++i) RefillBuffer(run);
    }
    run.reader.BufferPos = int32_t(pos);
  }
  // Offset in the stream of the next byte the reader hands out.
  uint32_t StreamPos() const {
    const ChunkReader& r = run.reader;
    if (cache_mode()) return run.cache.BlockIndex * kBlock + uint32_t(r.BufferPos);
    return uint32_t(r.FrameLoaded - 16 + r.BufferPos);
  }
  uint8_t At(uint32_t s) const { return tp.dos.file[stream_start_ + s]; }

  uint32_t stream_start_ = 0;
};

TEST_P(ReaderEdges, EndsWhereTheStreamSaysAndCountsEveryByte) {
  const EdgeCase& c = std::get<1>(GetParam());
  const uint32_t start = c.block * kBlock + c.pos;
  Place(c.block, c.pos);
  run.reader.ChunkConsumed = 1000;

  std::vector<uint8_t> got;
  uint32_t n = c.n;
  switch (c.op) {
    case Op::Byte:
      n = 1;
      got.push_back(ReadByte(run));
      break;
    case Op::Word: {
      n = 2;
      uint16_t w = ReadWord(run);
      got = {uint8_t(w), uint8_t(w >> 8)};
      break;
    }
    case Op::Block:
      got.assign(n, 0xEE);
      ReadBlock(run, got.data(), n);
      break;
    case Op::Skip:
      SkipBytes(run, n);
      break;
  }

  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], At(start + uint32_t(i))) << "byte " << i;
  }
  EXPECT_EQ(run.reader.ChunkConsumed, int32_t(1000 + n));
  EXPECT_EQ(run.reader.BufferPos, c.end_pos);
  EXPECT_LE(run.reader.BufferPos, run.reader.BufferLimit);
  EXPECT_EQ(StreamPos(), c.end_stream);
  EXPECT_EQ(start + n, c.end_stream) << "the case itself is inconsistent";
  EXPECT_EQ(ReadByte(run), At(c.end_stream)) << "the next read is out of step";
}

INSTANTIATE_TEST_SUITE_P(
    BothModes, ReaderEdges, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kEdgeCases)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) ? "cache_" : "file_") + std::get<1>(info.param).name;
    });

// ---- frames read from the file ---------------------------------------------------------

struct FileFrameCase {
  const char* name;
  uint32_t size;
  int32_t first_block;      // BufferLimit after LoadFrame
  uint32_t reads_to_end;    // file reads for the header and all of the frame's data
  int32_t pos_at_end;       // BufferPos once the frame's data has been read
  uint32_t seeks_for_next;  // seeks made to load the frame after it
};

class FileFrames : public ReaderTest, public ::testing::WithParamInterface<FileFrameCase> {};

TEST_P(FileFrames, ReadInBlocksOfTheFirstBlocksLength) {
  const FileFrameCase& c = GetParam();
  Use({c.size, 16 + 120000, 16}, /*no_cache=*/true);
  Load(0);
  EXPECT_EQ(run.reader.BufferLimit, c.first_block);
  EXPECT_EQ(run.reader.BufferPos, 0);
  EXPECT_EQ(run.reader.FrameLoaded, 16);
  EXPECT_EQ(run.reader.FrameConsumed, 16);
  EXPECT_EQ(run.frame.Size, int32_t(c.size));
  EXPECT_FALSE(FrameInBuffer(run)) << "a frame from the file always takes the reader path";
  EXPECT_EQ(run.positions.SecondFramePosition, file.frame_at[1]);

  std::vector<uint8_t> data(c.size - 16);
  ReadBlock(run, data.data(), uint32_t(data.size()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), tp.dos.file.begin() + file.frame_at[0] + 16));
  EXPECT_EQ(tp.dos.reads, c.reads_to_end);
  EXPECT_EQ(run.reader.BufferPos, c.pos_at_end);

  const uint32_t seeks = tp.dos.seeks;
  Load(1);
  EXPECT_EQ(tp.dos.seeks - seeks, c.seeks_for_next);
  EXPECT_EQ(run.frame.ChunkCount, 2) << "the next frame is found by its position";
  EXPECT_EQ(run.positions.PreviousFramePosition, file.frame_at[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FileFrames,
    ::testing::Values(
        // No data: the header is the only read, the next frame follows without a seek.
        FileFrameCase{"header_only", 16, 0, 1, 0, 0},
        // One block, one read; the refill at its end reads nothing.
        FileFrameCase{"one_full_block", 16 + 50000, 50000, 2, 0, 0},
        // A second block read whole, of which one byte is the frame's; the file is then
        // past the frame's end and the next frame is sought.
        FileFrameCase{"one_byte_more", 16 + 50001, 50000, 3, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, LaterFramesFollowThePreviousFramesSize) {
  Use({16 + 30, 16 + 70000, 16 + 5, 16}, /*no_cache=*/true);
  for (int32_t i = 0; i < 4; ++i) {
    Load(i);
    EXPECT_EQ(run.frame.ChunkCount, i + 1) << "frame " << i;
    // The dispatcher's last step: whatever was not read is skipped.
    SkipBytes(run, uint32_t(run.frame.Size - 16));
  }
  EXPECT_EQ(run.positions.PreviousFramePosition, file.frame_at[3]);
  // A later pass in file mode starts again at the second frame.
  Load(1, 1);
  EXPECT_EQ(run.frame.ChunkCount, 2);
  EXPECT_EQ(run.positions.PreviousFramePosition, file.frame_at[1]);
}

// ---- frames that claim no data or less ------------------------------------------------

class NoDataFrames : public ReaderTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(NoDataFrames, ReadNothingAndStayInsideTheBuffer) {
  Use({16 + 40, 16});
  // The stated size, whatever it is; the file itself holds 40 data bytes.
  uint32_t size = GetParam();
  for (int k = 0; k < 4; ++k) tp.dos.file[file.frame_at[0] + k] = uint8_t(size >> (8 * k));
  std::memset(run.reader.FrameData.get(), 0xAA, kBlock);

  Load(0);
  EXPECT_EQ(run.reader.BufferLimit, 0);
  EXPECT_EQ(tp.dos.bytes_read, 16u) << "only the header is read";
  EXPECT_FALSE(FrameInBuffer(run));

  run.reader.ChunkConsumed = 0;
  EXPECT_EQ(ReadByte(run), 0);
  EXPECT_EQ(ReadWord(run), 0);
  std::vector<uint8_t> block(100, 0xEE);
  ReadBlock(run, block.data(), 100);
  EXPECT_EQ(block, std::vector<uint8_t>(100, 0));
  SkipBytes(run, 70000);
  SkipBytes(run, 0);
  EXPECT_EQ(ReadByte(run), 0);

  EXPECT_EQ(run.reader.BufferPos, 0);
  EXPECT_EQ(run.reader.BufferLimit, 0);
  EXPECT_EQ(run.reader.ChunkConsumed, 1 + 2 + 100 + 70000 + 1);
  EXPECT_EQ(tp.dos.bytes_read, 16u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NoDataFrames,
                         ::testing::Values(16u, 15u, 0u, 0xFFFFFFF0u /* -16 */,
                                           0x80000000u /* most negative */));

// ---- long skips in file mode -----------------------------------------------------------

struct LongSkip {
  uint32_t size;  // of the frame
  uint32_t n;     // skipped from the frame's first data byte
  int32_t end_pos;
};

class LongSkips : public ReaderTest, public ::testing::WithParamInterface<LongSkip> {};

// Past the frame's end a file-mode skip winds round the last block, as often as the count
// says; the reader must end where that winding ends, without taking forever.
TEST_P(LongSkips, EndWhereRefillingBlockByBlockWouldEnd) {
  const LongSkip& c = GetParam();
  Use({c.size, 16}, /*no_cache=*/true);
  Load(0);
  run.reader.ChunkConsumed = 6;
  SkipBytes(run, c.n);
  EXPECT_EQ(run.reader.BufferPos, c.end_pos);
  EXPECT_LE(run.reader.BufferPos, run.reader.BufferLimit);
  EXPECT_EQ(run.reader.ChunkConsumed, int32_t(uint32_t(6) + c.n));
}

INSTANTIATE_TEST_SUITE_P(Counts, LongSkips,
                         ::testing::Values(LongSkip{16 + 100, 100, 100},
                                           LongSkip{16 + 100, 300, 100},
                                           LongSkip{16 + 100, 350, 50},
                                           LongSkip{16 + 100, 0xFFFFFFFFu, 95},
                                           // one block of 50000, then one of 25000
                                           LongSkip{16 + 75000, 75000, 25000},
                                           LongSkip{16 + 75000, 0xFFFFFFFFu, 17295}));

// ---- frames served from the cache -------------------------------------------------------

struct CachedFrameCase {
  const char* name;
  uint32_t size1, size2;  // frames 1 and 2
  uint32_t read_first;    // bytes of frame 1 read before the rest of it is skipped
  bool in_buffer1;
  uint16_t block2;  // where frame 2's data starts
  int32_t pos2;
  bool in_buffer2;
};

class CachedFrames : public ReaderTest, public ::testing::WithParamInterface<CachedFrameCase> {};

TEST_P(CachedFrames, NextHeaderIsFoundInTheStream) {
  const CachedFrameCase& c = GetParam();
  Use({16 + 10, c.size1, c.size2, 16});
  Load(0);
  Load(1);
  ASSERT_TRUE(run.cache.CacheInUse);
  const uint32_t reads = tp.dos.reads;
  EXPECT_EQ(run.reader.BufferPos, 16);
  EXPECT_EQ(run.reader.BufferLimit, 50000);
  EXPECT_EQ(FrameInBuffer(run), c.in_buffer1);

  std::vector<uint8_t> head(c.read_first + 1);
  ReadBlock(run, head.data(), c.read_first);
  SkipBytes(run, c.size1 - 16 - c.read_first);
  Load(2);

  EXPECT_EQ(run.frame.Size, int32_t(c.size2));
  EXPECT_EQ(run.frame.ChunkCount, 3);
  EXPECT_TRUE(std::equal(run.frame.raw.begin(), run.frame.raw.end(),
                         tp.dos.file.begin() + file.frame_at[2]));
  EXPECT_EQ(run.cache.BlockIndex, c.block2);
  EXPECT_EQ(run.reader.BufferPos, c.pos2);
  EXPECT_EQ(FrameInBuffer(run), c.in_buffer2);
  EXPECT_EQ(ReadByte(run), tp.dos.file[file.frame_at[2] + 16]);
  EXPECT_EQ(tp.dos.reads, reads) << "cache mode reads no file";
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, CachedFrames,
    ::testing::Values(
        CachedFrameCase{"ends_a_byte_before_the_blocks_last", 49999, 1016, 0, true, 1, 15, true},
        CachedFrameCase{"ends_on_the_blocks_last_byte", 50000, 1016, 0, false, 1, 16, true},
        CachedFrameCase{"header_straddles_two_blocks", 49990, 1016, 100, true, 1, 6, true},
        CachedFrameCase{"header_ends_on_the_limit", 49984, 16, 0, true, 1, 0, true},
        CachedFrameCase{"hundred_unread_bytes_skipped", 16 + 300, 1016, 200, true, 0, 316 + 16, true},
        CachedFrameCase{"frame_runs_into_the_next_block", 60000, 1016, 0, false, 1, 10016, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- whole runs: cache, /NOXMS and a refused cache see the same bytes -----------------

enum class Source { Cache, NoCache, Refused };

class Modes : public ReaderTest, public ::testing::WithParamInterface<Source> {};

// Reads every frame of two passes through the reader, in pieces of an odd length so that
// blocks end inside the pieces, and returns everything handed out.
std::vector<uint8_t> Walk(flicrun::Run& run, uint16_t frames) {
  std::vector<uint8_t> seen;
  for (uint32_t pass = 0; pass < 2; ++pass) {
    for (int32_t i = pass == 0 ? 0 : 1; i < frames; ++i) {
      run.player.FrameIndex = i;
      run.player.PassCount = pass;
      LoadFrame(run);
      seen.insert(seen.end(), run.frame.raw.begin(), run.frame.raw.end());
      uint32_t left = uint32_t(run.frame.Size - 16);
      uint8_t piece[7777];
      while (left > 0) {
        uint32_t k = std::min<uint32_t>(left, sizeof piece);
        ReadBlock(run, piece, k);
        seen.insert(seen.end(), piece, piece + k);
        left -= k;
      }
    }
  }
  return seen;
}

TEST_P(Modes, EverySourceHandsOutTheFileAsItIs) {
  const std::vector<uint32_t> sizes = {16 + 10,    16 + 50000, 16,   16 + 50001,
                                       16 + 123456, 16 + 49990, 16 + 3, 16};
  Use(sizes, GetParam() == Source::NoCache);
  tp.arrays.refuse_create = GetParam() == Source::Refused;

  std::vector<uint8_t> expected;
  for (uint32_t pass = 0; pass < 2; ++pass) {
    for (size_t i = pass == 0 ? 0 : 1; i < sizes.size(); ++i) {
      auto from = tp.dos.file.begin() + file.frame_at[i];
      expected.insert(expected.end(), from, from + sizes[i]);
    }
  }
  std::vector<uint8_t> seen = Walk(run, uint16_t(sizes.size()));
  ASSERT_EQ(seen.size(), expected.size());
  auto diff = std::mismatch(seen.begin(), seen.end(), expected.begin());
  EXPECT_TRUE(diff.first == seen.end()) << "first difference at " << (diff.first - seen.begin());

  EXPECT_EQ(run.cache.CacheInUse, GetParam() == Source::Cache);
  EXPECT_EQ(tp.arrays.creates, GetParam() == Source::NoCache ? 0u : 1u)
      << "the cache is tried once, at the second frame of the first pass";
}

INSTANTIATE_TEST_SUITE_P(Sources, Modes,
                         ::testing::Values(Source::Cache, Source::NoCache, Source::Refused),
                         [](const auto& info) {
                           switch (info.param) {
                             case Source::Cache: return std::string("cache");
                             case Source::NoCache: return std::string("noxms");
                             default: return std::string("refused_cache");
                           }
                         });

TEST_F(ReaderTest, RefusedCacheReadsTheFileExactlyAsNoxms) {
  const std::vector<uint32_t> sizes = {16 + 10, 16 + 70000, 16 + 20, 16};
  std::vector<uint64_t> reads, seeks, bytes;
  for (bool refused : {false, true}) {
    TestPlatform p;
    flicrun::Run r{p.platform};
    PlayerFile f = BuildPlayerFile(sizes);
    p.dos.file = f.bytes;
    uint16_t error = 0;
    r.file = p.dos.OpenRead(p.dos.path, error);
    r.positions.FirstFramePosition = f.frame_at[0];
    r.options.NoCache = !refused;
    p.arrays.refuse_create = refused;
    Walk(r, uint16_t(sizes.size()));
    reads.push_back(p.dos.reads);
    seeks.push_back(p.dos.seeks);
    bytes.push_back(p.dos.bytes_read);
  }
  EXPECT_EQ(reads[0], reads[1]);
  EXPECT_EQ(seeks[0], seeks[1]);
  EXPECT_EQ(bytes[0], bytes[1]);
}

TEST_F(ReaderTest, LentBlocksHandOutWhatBlocksReadIntoTheBufferWould) {
  // File mode, the blocks lent by the file or read into the buffer: the same bytes, those
  // of a frame cut short by the file's end too, which hands out the rest of the buffer as
  // the blocks before left it: here 10,000 bytes of the 30,000-byte block and 10,000 of
  // the 45,000-byte one before it, which a block of 50,000 bytes before them does not hide.
  const std::vector<uint32_t> sizes = {16 + 70000, 16 + 45000, 16 + 30000, 16 + 40000};
  std::vector<std::vector<uint8_t>> seen;
  for (bool lend : {true, false}) {
    TestPlatform p;
    flicrun::Run r{p.platform};
    PlayerFile f = BuildPlayerFile(sizes);
    f.bytes.resize(f.frame_at[3] + 16 + 20000);
    p.dos.file = f.bytes;
    p.dos.lend = lend;
    uint16_t error = 0;
    r.file = p.dos.OpenRead(p.dos.path, error);
    r.positions.FirstFramePosition = f.frame_at[0];
    r.options.NoCache = true;
    seen.push_back(Walk(r, uint16_t(sizes.size())));
  }
  ASSERT_EQ(seen[0].size(), seen[1].size());
  auto diff = std::mismatch(seen[0].begin(), seen[0].end(), seen[1].begin());
  EXPECT_TRUE(diff.first == seen[0].end()) << "first difference at " << (diff.first - seen[0].begin());
}

// ---- the window ------------------------------------------------------------------------

TEST_F(ReaderTest, ReadBlockToWindowWrapsInsideTheWindow) {
  Use({16 + 200000, 16}, /*no_cache=*/true);
  tp.display.SetMode(0x13);
  Load(0);
  const uint32_t data = file.frame_at[0] + 16;
  const uint8_t* w = tp.display.Window().Base();

  // Inside one block: 6 bytes up to FFFFh, then 4 from offset 0.
  ReadBlockToWindow(run, 0xFFFA, 10);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(w[(0xFFFA + i) & 0xFFFF], tp.dos.file[data + i]) << i;
  EXPECT_EQ(run.reader.BufferPos, 10);

  // Across a refill and the window's end at once.
  run.reader.BufferPos = 49996;
  run.reader.ChunkConsumed = 0;
  ReadBlockToWindow(run, 0xFFFE, 10);
  for (uint32_t i = 0; i < 10; ++i)
    EXPECT_EQ(w[(0xFFFE + i) & 0xFFFF], tp.dos.file[data + 49996 + i]) << i;
  EXPECT_EQ(run.reader.BufferPos, 6);
  EXPECT_EQ(run.reader.ChunkConsumed, 10);
  EXPECT_EQ(w[8], 0) << "bytes past the request are untouched";
}

TEST(FillWords, StoresExactlyCountWords) {
  uint16_t words[5] = {1, 2, 3, 4, 5};
  FillWords(words, 0, 0xBEEF);
  EXPECT_EQ(words[0], 1);
  FillWords(words + 1, 3, 0xBEEF);
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(words[1], 0xBEEF);
  EXPECT_EQ(words[3], 0xBEEF);
  EXPECT_EQ(words[4], 5);
}

}  // namespace
}  // namespace flicrun::testing
