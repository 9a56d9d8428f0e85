#include "source/chunk_reader.h"

#include <cstring>

#include "source/headers.h"
#include "source/replay_cache.h"

namespace flicrun {
namespace {

// File errors while reading frames are not reported: a short read leaves the rest of the
// destination as it was and play goes on with those bytes.
void ReadFile(Run& run, uint8_t* dest, int32_t count) {
  if (count <= 0) return;
  uint32_t got = 0;
  run.file->Read(dest, uint32_t(count), got);
}

// A file-mode block of `count` bytes: lent by a file held in memory when it has them all,
// else read into FrameData (a short read leaves the rest as it was).
void ReadFileBlock(Run& run, int32_t count) {
  ChunkReader& r = run.reader;
  const uint8_t* lent = nullptr;
  if (count > 0 && run.file->ReadInPlace(uint32_t(count), lent)) return LendBlock(r, lent, uint32_t(count));
  KeepBlockInFrameData(r);
  ReadFile(run, r.FrameData.get(), count);
}

// The data length of the current frame's first block: the frame's data, at most one
// buffer. A Size below 16 claims less than no data; it is read as a frame without data so
// that nothing is read beyond FrameData, whatever the header check later says.
int32_t FirstBlockLength(int32_t size) {
  int64_t length = int64_t(size) - 16;
  if (length > kFrameDataSize) return kFrameDataSize;
  if (length < 0) return 0;
  return int32_t(length);
}

// Takes the next byte for a read that may cross the block's end.
uint8_t TakeByte(Run& run) {
  ChunkReader& r = run.reader;
  if (r.BufferPos == r.BufferLimit) RefillBuffer(run);
  // Only a frame without data leaves the block empty after a refill; it hands out zeros
  // rather than bytes from beyond the limit.
  if (r.BufferPos == r.BufferLimit) return 0;
  return r.Block[r.BufferPos++];
}

// ReadBlock for a request that reaches the block's limit: the bytes left, then as many
// refills as the request needs. `copy(src, done, k)` delivers k bytes at `done` bytes into
// the destination, `zero(done, k)` clears them.
template <class Copy, class Zero>
void ReadThroughRefills(Run& run, uint32_t n, Copy&& copy, Zero&& zero) {
  ChunkReader& r = run.reader;
  uint32_t available = uint32_t(r.BufferLimit - r.BufferPos);
  if (n < available) {
    copy(r.Block + r.BufferPos, 0, n);
    r.BufferPos += int32_t(n);
    CountConsumed(r, n);
    return;
  }
  uint32_t done = 0;
  if (available > 0) {
    copy(r.Block + r.BufferPos, 0, available);
    done = available;
  }
  RefillBuffer(run);
  uint32_t rest = n - available;
  for (;;) {
    // A refill always leaves BufferPos at 0, so the whole block is there to take. A rest
    // that ends exactly at this block's limit stays in it; the next read refills.
    uint32_t held = uint32_t(r.BufferLimit);
    if (rest <= held) {
      copy(r.Block, done, rest);
      r.BufferPos = int32_t(rest);
      break;
    }
    if (held == 0) {
      zero(done, rest);
      r.BufferPos = 0;
      break;
    }
    copy(r.Block, done, held);
    done += held;
    rest -= held;
    RefillBuffer(run);
  }
  CountConsumed(r, n);
}

}  // namespace

void LoadFrame(Run& run) {
  ChunkReader& r = run.reader;
  ReplayCache& cache = run.cache;
  FramePositions& positions = run.positions;
  const int32_t index = run.player.FrameIndex;

  if (index == 0) {
    run.file->Seek(positions.FirstFramePosition);
  } else {
    if (index == 1 && run.player.PassCount == 0) {
      r.BufferLimit = kFrameDataSize;
      if (!run.options.NoCache) BuildReplayCache(run);
    }
    if (index == 1 && cache.CacheInUse) {
      cache.BlockIndex = 0;
      FetchBlock(run, 0);
      r.BufferPos = 0;
    }
    if (cache.CacheInUse) {
      ReadBlock(run, run.frame.raw.data(), 16);
      DecodeFrameHeader(run.frame);
      r.FrameConsumed = 16;
      CheckFrameHeader(run);
      return;
    }
    // File mode: the frame follows the previous one, wherever the last refill left the
    // file; seeking only when needed keeps a frame that follows its predecessor's last
    // block at two reads and no seek.
    uint32_t at = index == 1 ? positions.SecondFramePosition
                             : positions.PreviousFramePosition + uint32_t(run.frame.Size);
    uint32_t current = 0;
    if (run.file->Position(current) != kDosOk || current != at) run.file->Seek(at);
    positions.PreviousFramePosition = at;
  }

  ReadFile(run, run.frame.raw.data(), 16);
  DecodeFrameHeader(run.frame);
  r.FrameLoaded = 16;
  r.BufferLimit = FirstBlockLength(run.frame.Size);
  ReadFileBlock(run, r.BufferLimit);
  r.BufferPos = 0;
  r.FrameConsumed = 16;
  CheckFrameHeader(run);
}

void RefillBuffer(Run& run) {
  ChunkReader& r = run.reader;
  if (run.cache.CacheInUse) {
    ++run.cache.BlockIndex;
    FetchBlock(run, run.cache.BlockIndex);
    r.BufferPos = 0;
    return;
  }
  // Every later block of a frame is read in the first block's length, cut to what is left
  // of the frame. The sums are taken wide so that no Size can overflow them.
  const int64_t size = run.frame.Size;
  if (int64_t(r.FrameLoaded) + r.BufferLimit > size) {
    int64_t left = size - r.FrameLoaded;
    r.BufferLimit = left < 0 ? 0 : int32_t(left);
  }
  if (int64_t(r.FrameLoaded) + r.BufferLimit != size) {
    ReadFileBlock(run, r.BufferLimit);
    r.FrameLoaded += r.BufferLimit;
  }
  r.BufferPos = 0;
}

namespace reader_detail {

uint8_t ReadByteRefilling(Run& run) {
  uint8_t value = TakeByte(run);
  CountConsumed(run.reader, 1);
  return value;
}

uint16_t ReadWordSplit(Run& run) {
  uint8_t low = TakeByte(run);
  uint8_t high = TakeByte(run);
  CountConsumed(run.reader, 2);
  return uint16_t(low | (high << 8));
}

void ReadBlockRefilling(Run& run, uint8_t* dest, uint32_t n) {
  ReadThroughRefills(
      run, n,
      [dest](const uint8_t* src, uint32_t done, uint32_t k) {
        if (k) std::memcpy(dest + done, src, k);
      },
      [dest](uint32_t done, uint32_t k) {
        if (k) std::memset(dest + done, 0, k);
      });
}

void SkipBytesRefilling(Run& run, uint32_t n) {
  ChunkReader& r = run.reader;
  if (r.BufferPos == r.BufferLimit) RefillBuffer(run);
  uint32_t available = uint32_t(r.BufferLimit - r.BufferPos);
  if (n <= available) {
    r.BufferPos += int32_t(n);
    CountConsumed(r, n);
    return;
  }
  uint32_t rest = n - available;
  RefillBuffer(run);
  while (rest > uint32_t(r.BufferLimit)) {
    uint32_t held = uint32_t(r.BufferLimit);
    if (held == 0) {
      rest = 0;
      break;
    }
    // Once a file-mode block holds the frame's last byte, further refills read nothing
    // and leave the block as it is; a long skip then only winds round it, so the place
    // where it ends is computed instead of refilled towards, one block at a time.
    if (!run.cache.CacheInUse && int64_t(r.FrameLoaded) + held == run.frame.Size) {
      rest = (rest - 1) % held + 1;
      break;
    }
    rest -= held;
    RefillBuffer(run);
  }
  r.BufferPos = int32_t(rest);
  CountConsumed(r, n);
}

}  // namespace reader_detail

void ReadBlockToWindow(Run& run, uint16_t offset, uint32_t n) {
  ScreenWindow& window = run.platform.video.Window();
  ReadThroughRefills(
      run, n,
      [&window, offset](const uint8_t* src, uint32_t done, uint32_t k) {
        window.Copy(uint16_t(offset + done), src, k);
      },
      [&window, offset](uint32_t done, uint32_t k) { window.Fill(uint16_t(offset + done), 0, k); });
}

}  // namespace flicrun
