// One run of the player: every record the player keeps, created afresh by the program
// entry (and by tests, the fuzzer and flicpack) for each run. Operations live in the files
// of the subsystem they belong to and take the run as their first argument.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "flic/format.h"
#include "platform/platform.h"

namespace flicrun {

struct Run;

// ---- start-up -------------------------------------------------------------------------

struct PlayOptions {
  bool TimingReport = false;   // /T
  bool NoCache = false;        // /NOXMS
  int32_t DelayOverride = -1;  // /S, milliseconds; -1 = none
  int32_t PassLimit = -1;      // /L; -1 = none
};

constexpr uint32_t kLineBufferSize = 32000;
constexpr uint32_t kPaletteBufferSize = 2000;

// ---- animation source -----------------------------------------------------------------

using flic::kFliMagic;
using flic::kFrameMagic;
using flic::kFrameMagicNoWait;

// The 128-byte animation header. `raw` holds the bytes as read (a short read leaves the
// rest as it was); the fields are decoded from it, little-endian.
struct AnimationHeader {
  std::array<uint8_t, 128> raw{};
  uint32_t Size = 0;
  uint16_t Magic = 0;
  uint16_t FrameCount = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  uint16_t Depth = 0;
  uint16_t Flags = 0;
  uint16_t Speed = 0;
  uint32_t FirstFrameOffset = 0;   // after the first-frame rule: FirstFramePosition
  uint32_t SecondFrameOffset = 0;  // after the first frame's header: SecondFramePosition
};

// The 16-byte header in front of every frame; `raw` as read, for the bad-frame report.
struct FrameHeader {
  std::array<uint8_t, 16> raw{};
  int32_t Size = 0;
  uint16_t Magic = 0;
  uint16_t ChunkCount = 0;
};

// The 6-byte header in front of every chunk.
struct ChunkHeader {
  int32_t Size = 0;
  uint16_t Type = 0;
};

// Absolute offsets in the player's program file.
struct FramePositions {
  uint32_t HeaderPosition = 0;
  uint32_t FirstFramePosition = 0;
  uint32_t SecondFramePosition = 0;
  uint32_t PreviousFramePosition = 0;  // PreviousFrameStart
};

constexpr int32_t kFrameDataSize = 50000;

// Bytes lent to the reader in place of a read into FrameData (see ChunkReader::Lent).
struct LentBytes {
  const uint8_t* bytes;
  uint32_t count;
};

struct ChunkReader {
  std::unique_ptr<uint8_t[]> FrameData{new uint8_t[kFrameDataSize]()};
  // The current block's bytes, which every read takes: FrameData, or bytes lent where
  // they lie, by the replay cache (its element) or by a file held in memory (a dense frame
  // would otherwise spend a good part of its time copying its blocks). Whatever writes
  // FrameData first makes it what it would hold had nothing been lent (see
  // KeepBlockInFrameData) and points this back at it.
  const uint8_t* Block = FrameData.get();
  // The blocks lent since: each would have been read over the front of FrameData, the
  // rest keeping what earlier reads left there. Those wholly covered by a later one are
  // dropped, so the counts fall from the first to the last, which is Block.
  std::vector<LentBytes> Lent;
  int32_t BufferPos = 0;
  int32_t BufferLimit = 0;
  int32_t FrameLoaded = 0;
  int32_t ChunkConsumed = 0;
  int32_t FrameConsumed = 0;
};

struct ReplayCache {
  std::unique_ptr<LargeArray> Blocks;  // the array, while it exists
  uint16_t BlockCount = 0;
  uint16_t BlockIndex = 0;
  bool CacheInUse = false;
};

// Gives the cache's blocks back, if it has any. Here rather than with the cache's other
// operations because every ending (the exit report, the array's own error handler) calls it.
void ReleaseReplayCache(Run& run);

// Makes FrameData what the reads lent since it was last written would have left in it,
// and reads it there from now on: before the cache's memory goes, so that the reader is
// left holding what it held, and before a read into FrameData, which leaves what it does
// not reach as it was.
void KeepBlockInFrameData(ChunkReader& reader);

// Takes `count` bytes lent where they lie as the block, in place of a read of them into
// FrameData.
void LendBlock(ChunkReader& reader, const uint8_t* bytes, uint32_t count);

// ---- display --------------------------------------------------------------------------

struct ScreenGeometry {
  uint16_t ScreenWidth = 0;
  uint16_t ScreenHeight = 0;
  uint16_t BytesPerLine = 0;
  uint16_t BytesPerPixel = 0;
  uint16_t OriginX = 0;
  uint16_t OriginY = 0;
  uint8_t UseVesa = 0;
};

struct BankWindow {
  uint16_t CurrentBank = 0;
  uint16_t WindowPosition = 0;
  uint16_t GranularityFactor = 0;
};

struct ChosenModeInfo {
  uint16_t Number = 0;
  std::array<uint8_t, 256> Info{};
};

// 256 colours, 3 bytes each, 6-bit values.
using DacTable = std::array<uint8_t, 768>;

// ---- playback -------------------------------------------------------------------------

struct PlayerState {
  // The frame number. Kept wider than 16 bits so that animations of more than 32767
  // frames still play in order; messages print it as the signed 16-bit value it would be.
  int32_t FrameIndex = 0;
  uint32_t PassCount = 0;
  bool StopRequested = false;
  int32_t FrameDelay = 0;
  int32_t BaseDelay = 0;
  uint32_t WaitReference = 0;
  uint32_t PlayStart = 0;
  uint32_t ClockDays = 0;  // midnight crossings seen by the clock since play started
  uint32_t LastClock = 0;  // the clock's previous reading, to notice those crossings
};

// ---- the run --------------------------------------------------------------------------

struct Run {
  explicit Run(Platform& p) : platform(p) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Platform& platform;

  PlayOptions options;
  std::unique_ptr<uint8_t[]> LineBuffer;     // kLineBufferSize bytes once obtained
  std::unique_ptr<uint8_t[]> PaletteBuffer;  // kPaletteBufferSize bytes once obtained

  AnimationHeader header;
  FrameHeader frame;
  ChunkHeader chunk;
  FramePositions positions;
  std::unique_ptr<DosFile> file;  // the player's own file, from opening to the end of play
  ChunkReader reader;
  ReplayCache cache;

  ScreenGeometry screen;
  BankWindow bank;
  ChosenModeInfo chosen_mode;
  DacTable dac{};

  PlayerState player;
  bool in_buffer = false;  // the access path of the current frame
  // The consumed bytes (FrameConsumed + ChunkConsumed) past which the decoders stop work
  // on the current frame; set by DecodeFrame, unlimited outside it.
  int64_t work_limit = INT64_MAX;

  std::function<void()> saved_exit_proc;  // the exit chain remembered when play starts
};

}  // namespace flicrun
