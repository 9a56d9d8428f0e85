// The 64 KiB window at segment A000h: the whole screen of the VGA modes and the bank window
// of the VESA modes. Every write stays inside the window: a run that passes offset FFFFh
// wraps to offset 0, as a 16-bit string move does. A window placed beyond the card's memory
// points at a sink that nothing shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace flicrun {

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
