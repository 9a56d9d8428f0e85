// The 64 KiB window at segment A000h: the whole screen of the VGA modes and the bank window
// of the VESA modes. Every write stays inside the window: a run that passes offset FFFFh
// wraps to offset 0, as a 16-bit string move does. A window placed beyond the card's memory
// points at a sink that nothing shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace flicrun {

// Writes `value` into the n bytes from p on. Runs of a packet's length (at most 128
// bytes), the usual fill, are written with a few overlapping 16-byte stores and no loop: a
// string instruction, which is what a compiler makes of a memset or a fill loop of such a
// bounded length, takes longer to start than such a run takes to write.
inline void FillRun(uint8_t* p, uint8_t value, uint32_t n) {
  if (n > 128) {
    std::memset(p, value, n);
    return;
  }
  uint8_t pattern[16];
  std::memset(pattern, value, sizeof pattern);
  uint8_t* const end = p + n;
  auto put16 = [&pattern](uint8_t* at) { std::memcpy(at, pattern, 16); };
  if (n >= 64) {
    put16(p), put16(p + 16), put16(p + 32), put16(p + 48);
    put16(end - 64), put16(end - 48), put16(end - 32), put16(end - 16);
  } else if (n >= 32) {
    put16(p), put16(p + 16), put16(end - 32), put16(end - 16);
  } else if (n >= 16) {
    put16(p), put16(end - 16);
  } else if (n >= 8) {
    std::memcpy(p, pattern, 8);
    std::memcpy(end - 8, pattern, 8);
  } else if (n >= 4) {
    std::memcpy(p, pattern, 4);
    std::memcpy(end - 4, pattern, 4);
  } else if (n > 0) {
    p[0] = value;
    p[n / 2] = value;
    end[-1] = value;
  }
}

// Copies the n bytes from src to dst (which do not overlap), short runs as FillRun writes
// them: overlapping 16-byte moves, no loop, no call.
inline void CopyRun(uint8_t* dst, const uint8_t* src, uint32_t n) {
  if (n > 128) {
    std::memcpy(dst, src, n);
    return;
  }
  auto move = [dst, src](uint32_t at, uint32_t size) {
    uint8_t piece[16];
    std::memcpy(piece, src + at, size);
    std::memcpy(dst + at, piece, size);
  };
  if (n >= 64) {
    move(0, 16), move(16, 16), move(32, 16), move(48, 16);
    move(n - 64, 16), move(n - 48, 16), move(n - 32, 16), move(n - 16, 16);
  } else if (n >= 32) {
    move(0, 16), move(16, 16), move(n - 32, 16), move(n - 16, 16);
  } else if (n >= 16) {
    move(0, 16), move(n - 16, 16);
  } else if (n >= 8) {
    move(0, 8), move(n - 8, 8);
  } else if (n >= 4) {
    move(0, 4), move(n - 4, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

class ScreenWindow {
 public:
  static constexpr uint32_t kSize = 65536;

  // Copies n bytes from src to offset `offset` on, wrapping at the end of the window.
  void Copy(uint16_t offset, const uint8_t* src, uint32_t n) {
    uint32_t off = offset;
    while (n > 0) {
      uint32_t k = std::min(n, kSize - off);
      std::memcpy(base_ + off, src, k);
      src += k;
      n -= k;
      off = (off + k) & 0xFFFF;
    }
  }
  // Writes `value` into n bytes from `offset` on, wrapping.
  void Fill(uint16_t offset, uint8_t value, uint32_t n) {
    uint32_t off = offset;
    if (off + n <= kSize) return FillRun(base_ + off, value, n);
    while (n > 0) {
      uint32_t k = std::min(n, kSize - off);
      std::memset(base_ + off, value, k);
      n -= k;
      off = (off + k) & 0xFFFF;
    }
  }
  // Stores `count` copies of a little-endian word from `offset` on, wrapping byte-wise.
  void FillWords(uint16_t offset, uint16_t word, uint32_t count) {
    uint8_t lo = uint8_t(word), hi = uint8_t(word >> 8);
    if (lo == hi) return Fill(offset, lo, count * 2);
    uint32_t off = offset;
    if (off + count * 2 <= kSize) {
      uint8_t* p = base_ + off;
      for (uint32_t i = 0; i < count; ++i) {
        p[2 * i] = lo;
        p[2 * i + 1] = hi;
      }
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      base_[off] = lo;
      base_[(off + 1) & 0xFFFF] = hi;
      off = (off + 2) & 0xFFFF;
    }
  }
  void StoreByte(uint16_t offset, uint8_t value) { base_[offset] = value; }
  void StoreWord(uint16_t offset, uint16_t word) {
    base_[offset] = uint8_t(word);
    base_[uint16_t(offset + 1)] = uint8_t(word >> 8);
  }
  // The window's bytes from `offset` on when n of them fit before its end, else nullptr.
  // Lets decoders write a run in place with no wrap test.
  uint8_t* Span(uint16_t offset, uint32_t n) {
    return uint32_t(offset) + n <= kSize ? base_ + offset : nullptr;
  }

  // For the display adapter only: what the window shows now (65536 bytes, never null).
  void Show(uint8_t* base) { base_ = base; }
  uint8_t* Base() const { return base_; }

 private:
  uint8_t* base_ = nullptr;
};

}  // namespace flicrun
