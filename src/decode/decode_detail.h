// What the chunk decoders share: taking a chunk's bytes straight out of the block where
// they are known to lie there and through the reader where they may not, the bound on a
// frame's work, and writes at screen addresses that may cross a bank.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "display/vesa.h"
#include "platform/little_endian.h"
#include "platform/merge16.h"
#include "platform/screen_memory.h"
#include "source/chunk_reader.h"
#include "run/run.h"

namespace flicrun::decode_detail {

// ---- the work bound ---------------------------------------------------------------------

// A frame may consume this much more than the bytes it has before its decoding is cut
// short. No well-formed or merely sloppy frame comes near it (their overshoot is a padding
// byte or a chunk size stated a little long); only data that reads on past the frame's
// end, through stale buffer contents or into the frames after it, does. It is kept small
// because every frame of a file of tiny frames may spend it.
constexpr int64_t kWorkAllowance = 1024;

inline int64_t WorkLimit(const Run& run) { return run.work_limit; }

// True once the frame's consumed bytes (with `pending` bytes not yet counted) pass the
// limit. The counts are taken as the unsigned 32-bit numbers they grow as.
inline bool PastWorkBound(const Run& run, uint32_t pending = 0) {
  const ChunkReader& r = run.reader;
  int64_t consumed = int64_t(uint32_t(r.FrameConsumed)) + uint32_t(r.ChunkConsumed) + pending;
  return consumed > WorkLimit(run);
}

// ---- reading a chunk --------------------------------------------------------------------

// Bytes known to lie before BufferLimit: taken with no test at all.
struct InBlock {
  const uint8_t* p;
  uint8_t Byte() { return *p++; }
  uint16_t Word() {
    uint16_t w = LoadWord(p);
    p += 2;
    return w;
  }
  // n bytes; `scratch` is not needed here, they stay where they are.
  const uint8_t* Take(uint32_t n, uint8_t*) {
    const uint8_t* q = p;
    p += n;
    return q;
  }
};

// Bytes that may run past the block: taken through the reader, which refills.
struct ThroughReader {
  Run& run;
  uint8_t Byte() { return ReadByte(run); }
  uint16_t Word() { return ReadWord(run); }
  const uint8_t* Take(uint32_t n, uint8_t* scratch) {
    ReadBlock(run, scratch, n);
    return scratch;
  }
};

// A decoder's view of its chunk. Decoders test PastWorkBound before every line and every
// packet and stop there once it holds.
// Each packet (or count, or line word) is taken straight
// out of the block when the most it can hold lies before BufferLimit, and through the
// reader otherwise. Both ways deliver the same bytes, so the result never depends on where
// the block ends; only near the end of a block does a packet pay for the reader's tests.
// The position and the count are handed back to the reader before every reader
// operation and by Commit.
class ChunkBytes {
 public:
  explicit ChunkBytes(Run& run) : run_(run) { Reload(); }
  ChunkBytes(const ChunkBytes&) = delete;
  ChunkBytes& operator=(const ChunkBytes&) = delete;

  // Runs decode(source) for one packet of at most `max_bytes` bytes; `source` is an
  // InBlock or a ThroughReader.
  template <class Decode>
  void Packet(uint32_t max_bytes, Decode&& decode) {
    if (uint32_t(end_ - p_) >= max_bytes) {
      InBlock in{p_};
      decode(in);
      p_ = in.p;
    } else {
      Commit();
      ThroughReader in{run_};
      decode(in);
      Reload();
    }
  }

  uint8_t Byte() {
    if (p_ < end_) return *p_++;
    Commit();
    uint8_t b = ReadByte(run_);
    Reload();
    return b;
  }
  uint16_t Word() {
    if (end_ - p_ >= 2) {
      uint16_t w = LoadWord(p_);
      p_ += 2;
      return w;
    }
    Commit();
    uint16_t w = ReadWord(run_);
    Reload();
    return w;
  }

  bool PastWorkBound() const { return p_ - mark_ > budget_; }

  // Runs decode(in) with an InBlock over the next bytes when `max_bytes` of them lie before
  // BufferLimit and inside the work bound, so that no test of the reader's or the bound's
  // could hold in between; false (nothing taken) otherwise. For a whole line of packets at
  // once.
  template <class Decode>
  bool Stretch(uint32_t max_bytes, Decode&& decode) {
    if (uint32_t(end_ - p_) < max_bytes || (p_ - mark_) + int64_t(max_bytes) > budget_) return false;
    InBlock in{p_};
    decode(in);
    p_ = in.p;
    return true;
  }

  // Runs one(in) with an InBlock for packet after packet, `count` counting down, while
  // the next packet's `max_bytes` lie before BufferLimit and the work bound has not been
  // passed: exactly the packets for which PastWorkBound and Packet would take that way.
  // Returns at the first packet that has to be taken otherwise, for the caller to go on.
  template <class One>
  void InBlockPackets(uint32_t max_bytes, uint32_t& count, One&& one) {
    if (uint32_t(end_ - p_) < max_bytes) return;
    const uint8_t* const limit = end_ - max_bytes;
    InBlock in{p_};
    while (count > 0 && in.p <= limit && in.p - mark_ <= budget_) {
      one(in);
      --count;
    }
    p_ = in.p;
  }

  // How many packets of at most M bytes each can be taken from here on straight out of
  // the block with no test between them: they all lie before BufferLimit and the work
  // bound has not been passed before any of them. Take them from Here() and hand the
  // position after them back with MoveTo; the rest of a line goes on the same way or, near
  // the end of the block or of the bound, through Packet. (M is a constant: the division
  // is a multiplication, once for many packets.)
  template <uint32_t M>
  uint32_t Room() const {
    const int64_t left = std::min<int64_t>(end_ - p_, budget_ - (p_ - mark_));
    return left > 0 ? uint32_t(std::min<int64_t>(left / M, UINT32_MAX)) : 0;
  }
  // Room, at most `wanted`, with no division where all of them can be taken, as a line's
  // packets usually can.
  template <uint32_t M>
  uint32_t Room(uint32_t wanted) const {
    const int64_t left = std::min<int64_t>(end_ - p_, budget_ - (p_ - mark_));
    if (int64_t(wanted) * M <= left) return wanted;
    return left > 0 ? uint32_t(std::min<int64_t>(left / M, wanted)) : 0;
  }
  const uint8_t* Here() const { return p_; }
  void MoveTo(const uint8_t* p) { p_ = p; }

  // Hands the position and the bytes taken back to the reader.
  void Commit() {
    ChunkReader& r = run_.reader;
    r.BufferPos = int32_t(p_ - base_);
    CountConsumed(r, uint32_t(p_ - mark_));
    budget_ -= p_ - mark_;
    mark_ = p_;
  }

 private:
  // After a reader operation, which may have moved on to another block, lent from
  // elsewhere.
  void Reload() {
    const ChunkReader& r = run_.reader;
    base_ = r.Block;
    p_ = mark_ = base_ + r.BufferPos;
    end_ = base_ + r.BufferLimit;
    budget_ = WorkLimit(run_) - (int64_t(uint32_t(r.FrameConsumed)) + uint32_t(r.ChunkConsumed));
  }

  Run& run_;
  const uint8_t* base_ = nullptr;  // the block
  const uint8_t* p_ = nullptr;     // the next byte
  const uint8_t* mark_ = nullptr;  // the first byte not yet counted in ChunkConsumed
  const uint8_t* end_ = nullptr;   // BufferLimit
  int64_t budget_ = 0;             // bytes from mark_ on that stay within the work bound
};

// ---- short moves ------------------------------------------------------------------------

// S bytes from src to dst through a register: a fixed-size memcpy is one load and store.
template <uint32_t S>
inline void MoveFixed(uint8_t* dst, const uint8_t* src) {
  uint8_t piece[S];
  std::memcpy(piece, src, S);
  std::memcpy(dst, piece, S);
}

// Copies n bytes from src to dst, which do not overlap; up to `Inline` of them with a few
// overlapping fixed-size moves and no call: the runs of a dense delta are a pixel or two,
// and a library call for each costs more than the move. Longer runs are the library's.
// (Word deltas take all of theirs in, up to 254 bytes: the compiler makes the library's
// copy of a run known to be that short a string move, which is slow to start.)
template <uint32_t Inline = 128>
inline void CopyShort(uint8_t* dst, const uint8_t* src, uint32_t n) {
  if (n <= 16) {
    if (n >= 8) {
      MoveFixed<8>(dst, src), MoveFixed<8>(dst + n - 8, src + n - 8);
    } else if (n >= 4) {
      MoveFixed<4>(dst, src), MoveFixed<4>(dst + n - 4, src + n - 4);
    } else if (n >= 2) {
      MoveFixed<2>(dst, src), MoveFixed<2>(dst + n - 2, src + n - 2);
    } else if (n == 1) {
      dst[0] = src[0];
    }
    return;
  }
  if (n <= 32) {
    MoveFixed<16>(dst, src), MoveFixed<16>(dst + n - 16, src + n - 16);
    return;
  }
  if (n > Inline) {
    std::memcpy(dst, src, n);
    return;
  }
  // From both ends in 16-byte moves that meet in the middle.
  uint32_t at = 0;
  for (; at + 32 < n; at += 32)
    MoveFixed<16>(dst + at, src + at), MoveFixed<16>(dst + at + 16, src + at + 16);
  MoveFixed<16>(dst + n - 32, src + n - 32), MoveFixed<16>(dst + n - 16, src + n - 16);
}

// ---- runs of up to 16 bytes merged into their place --------------------------------------
//
// A merge (MergeHead) reads the 16 bytes at its place. Where the store of a run just
// before it has not yet left those bytes, the read waits for it, as long as a few packets
// take. On a line of changes far apart that is rare, and one store with no branch on the
// run's length is the fast way; on a line of changes close together nearly every packet
// would wait, and the runs are written exactly instead, with no read. Which a line is
// follows from its packets and its length (CloseRuns), once for the line, so that the
// choice costs no misprediction within it.

// Lines with packets closer than this on average, in screen bytes, are written exactly.
constexpr uint32_t kCloseRunSpacing = 24;
inline bool CloseRuns(uint32_t packets, uint32_t line_bytes) {
  return uint64_t(packets) * kCloseRunSpacing > line_bytes;
}

// The first k bytes (at most 16) of `run` at dst, and nothing else.
inline void PutHeadExactly(uint8_t* dst, Bytes16 run, uint32_t k);

inline void MergeOrPut(uint8_t* dst, Bytes16 run, uint32_t k, bool close) {
  if (close)
    PutHeadExactly(dst, run, k);
  else
    MergeHead(dst, run, k);
}

template <class Pattern>
inline void Put16(uint8_t* dst, const Pattern& pattern) {
  static_assert(sizeof pattern == 16);
  std::memcpy(dst, &pattern, 16);
}

// Stores n bytes from dst on of a pattern of one or two bytes, held 16 bytes long in
// `pattern` and 8 bytes long in `eight`; n a multiple of its length. The overlapping
// stores all start at multiples of it, so they agree.
template <class Pattern>
inline void FillShortPattern(uint8_t* dst, const Pattern& pattern, uint64_t eight, uint32_t n) {
  if (n <= 16) {
    if (n >= 8) {
      std::memcpy(dst, &eight, 8), std::memcpy(dst + n - 8, &eight, 8);
    } else if (n >= 4) {
      const uint32_t four = uint32_t(eight);
      std::memcpy(dst, &four, 4), std::memcpy(dst + n - 4, &four, 4);
    } else if (n >= 2) {
      const uint16_t two = uint16_t(eight);
      std::memcpy(dst, &two, 2), std::memcpy(dst + n - 2, &two, 2);
    } else if (n == 1) {
      dst[0] = uint8_t(eight);
    }
    return;
  }
  if (n <= 32) {
    Put16(dst, pattern), Put16(dst + n - 16, pattern);
    return;
  }
  uint32_t at = 0;
  for (; at + 32 < n; at += 32) Put16(dst + at, pattern), Put16(dst + at + 16, pattern);
  Put16(dst + n - 32, pattern), Put16(dst + n - 16, pattern);
}

inline void PutHeadExactly(uint8_t* dst, Bytes16 run, uint32_t k) {
  uint8_t bytes[16];
  std::memcpy(bytes, &run, 16);
  CopyShort(dst, bytes, k);
}

// Writes `value` into the n bytes from dst on (n at most 256 to be quick; any n is right).
inline void FillShort(uint8_t* dst, uint8_t value, uint32_t n) {
  const Bytes16 pattern = Bytes16{} + value;
  FillShortPattern(dst, pattern, value * 0x0101010101010101ull, n);
}

// Stores n bytes (even) from dst on with the two bytes at `word` over and over.
inline void FillWordsShort(uint8_t* dst, const uint8_t* word, uint32_t n) {
  const uint16_t w = uint16_t(word[0] | word[1] << 8);
  const Words16 pattern = Words16{} + w;  // little-endian lanes: word[0] first
  FillShortPattern(dst, pattern, w * 0x0001000100010001ull, n);
}

// ---- destinations -----------------------------------------------------------------------

// One line of screen memory in the window, from a 16-bit offset on; runs that pass the
// window's end wrap inside it.
struct WindowLine {
  ScreenWindow& window;
  uint16_t base;
  void Fill(uint32_t column, uint8_t value, uint32_t n) {
    const uint16_t offset = uint16_t(base + column);
    if (uint8_t* p = window.Span(offset, n))
      FillRun(p, value, n);
    else
      window.Fill(offset, value, n);
  }
  void Copy(uint32_t column, const uint8_t* src, uint32_t n) {
    const uint16_t offset = uint16_t(base + column);
    if (uint8_t* p = window.Span(offset, n))
      CopyRun(p, src, n);
    else
      window.Copy(offset, src, n);
  }
};

// LineBuffer, for a line that is written pixel by pixel afterwards. Bytes that would fall
// past its end are dropped.
struct BufferLine {
  uint8_t* buffer;
  void Fill(uint32_t column, uint8_t value, uint32_t n) {
    if (column >= kLineBufferSize) return;
    FillRun(buffer + column, value, std::min(n, kLineBufferSize - column));
  }
  void Copy(uint32_t column, const uint8_t* src, uint32_t n) {
    if (column >= kLineBufferSize) return;
    CopyRun(buffer + column, src, std::min(n, kLineBufferSize - column));
  }
};

// ---- banked writes ----------------------------------------------------------------------

inline uint16_t BankOf(uint32_t address) { return uint16_t(address >> 16); }

inline void ShowBank(Run& run, uint16_t bank) {
  if (bank != run.bank.CurrentBank) SelectBank(run, bank);
}

// True when a line from `address` on, up to the next line's start, lies in one bank.
inline bool LineInOneBank(const Run& run, uint32_t address) {
  return BankOf(address) == BankOf(address + run.screen.BytesPerLine);
}

// n bytes at consecutive screen addresses from `address` on, each byte in the bank its
// address names: what a row of WriteSpan calls over the same bytes leaves on the screen.
void PutBanked(Run& run, uint32_t address, const uint8_t* src, uint32_t n);

}  // namespace flicrun::decode_detail
