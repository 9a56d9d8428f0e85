// The buffered reader over the current frame's bytes, in file mode and cache mode.
//
// The per-byte operations sit in the decoders' inner loops, so their common case (the
// bytes are in the current block) is inline here and only the refill is out of line. Every
// operation keeps 0 <= BufferPos <= BufferLimit <= 50000, so "BufferPos = BufferLimit" and
// "BufferPos >= BufferLimit" are the same test.
#pragma once
#include <cstdint>
#include <cstring>

#include "platform/little_endian.h"
#include "run/run.h"

namespace flicrun {

void LoadFrame(Run& run);
void RefillBuffer(Run& run);

inline uint8_t ReadByte(Run& run);
inline uint16_t ReadWord(Run& run);
inline void ReadBlock(Run& run, uint8_t* dest, uint32_t n);
// ReadBlock into the screen window at a 16-bit offset (wrapping inside the window).
void ReadBlockToWindow(Run& run, uint16_t offset, uint32_t n);
// Passes over n bytes, refilling as often as needed.
inline void SkipBytes(Run& run, uint32_t n);
inline bool FrameInBuffer(const Run& run);
inline void FillWords(uint16_t* dest, uint32_t count, uint16_t value);

// The out-of-line halves of the operations above: what they do once the bytes asked for
// are not all in the current block.
namespace reader_detail {
uint8_t ReadByteRefilling(Run& run);
uint16_t ReadWordSplit(Run& run);
void ReadBlockRefilling(Run& run, uint8_t* dest, uint32_t n);
void SkipBytesRefilling(Run& run, uint32_t n);
}  // namespace reader_detail

// ChunkConsumed counts in 32 bits and wraps rather than overflowing on absurd counts.
inline void CountConsumed(ChunkReader& r, uint32_t n) {
  r.ChunkConsumed = int32_t(uint32_t(r.ChunkConsumed) + n);
}

inline uint8_t ReadByte(Run& run) {
  ChunkReader& r = run.reader;
  if (r.BufferPos < r.BufferLimit) {
    r.ChunkConsumed = int32_t(uint32_t(r.ChunkConsumed) + 1);
    return r.Block[r.BufferPos++];
  }
  return reader_detail::ReadByteRefilling(run);
}

inline uint16_t ReadWord(Run& run) {
  ChunkReader& r = run.reader;
  if (r.BufferPos + 1 < r.BufferLimit) {
    const uint8_t* p = r.Block + r.BufferPos;
    r.BufferPos += 2;
    r.ChunkConsumed = int32_t(uint32_t(r.ChunkConsumed) + 2);
    return LoadWord(p);
  }
  return reader_detail::ReadWordSplit(run);
}

inline void ReadBlock(Run& run, uint8_t* dest, uint32_t n) {
  ChunkReader& r = run.reader;
  // Strictly less: a request that ends exactly at the limit refills at once.
  if (n < uint32_t(r.BufferLimit - r.BufferPos)) {
    std::memcpy(dest, r.Block + r.BufferPos, n);
    r.BufferPos += int32_t(n);
    CountConsumed(r, n);
    return;
  }
  reader_detail::ReadBlockRefilling(run, dest, n);
}

inline void SkipBytes(Run& run, uint32_t n) {
  ChunkReader& r = run.reader;
  // A skip that ends exactly at the limit does not refill (the next read does), but a
  // skip that starts there refills first, even one of 0 bytes.
  if (r.BufferPos < r.BufferLimit && n <= uint32_t(r.BufferLimit - r.BufferPos)) {
    r.BufferPos += int32_t(n);
    CountConsumed(r, n);
    return;
  }
  reader_detail::SkipBytesRefilling(run, n);
}

inline bool FrameInBuffer(const Run& run) {
  const ChunkReader& r = run.reader;
  // A Size below 16 is taken as a frame with no data, as LoadFrame reads it.
  int64_t rest = int64_t(run.frame.Size) - 16;
  if (rest < 0) rest = 0;
  return r.BufferPos + rest < r.BufferLimit;
}

inline void FillWords(uint16_t* dest, uint32_t count, uint16_t value) {
  for (uint32_t i = 0; i < count; ++i) dest[i] = value;
}

}  // namespace flicrun
