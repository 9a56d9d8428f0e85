// Pixels of the direct-colour chunks: how a stored pixel (2 or 3 bytes) is built into
// screen bytes (2, 3 or 4 a pixel; 4 shows 3 stored bytes and a zero), filled over a run
// or copied, with vector moves that overlap at the run's end rather than byte by byte.
// The byte runs and the word deltas both write their runs with these.
#pragma once

#include "decode/decode_detail.h"

namespace flicrun::decode_detail {

// The S stored bytes of one pixel as a number, byte 0 lowest.
template <uint32_t S>
inline uint32_t StoredPixel(const uint8_t* p) {
  if constexpr (S == 2) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
  } else {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  }
}

// 16 screen bytes of pixels of B bytes (B = 4 shows 3 stored bytes and a zero), all
// `pixel`, from a pixel boundary on.
template <uint32_t B>
inline Bytes16 PatternOf(uint32_t pixel) {
  if constexpr (B == 2) {
    return Bytes16(Words16{} + uint16_t(pixel));
  } else if constexpr (B == 4) {
    typedef uint32_t Longs16 __attribute__((vector_size(16)));
    return Bytes16(Longs16{} + pixel);
  } else {
    const uint64_t p = pixel;
    const uint64_t halves[2] = {p | p << 24 | p << 48, p >> 16 | p << 8 | p << 32 | p << 56};
    Bytes16 v;
    std::memcpy(&v, halves, 16);
    return v;
  }
}

// A 3-byte pixel's bytes taken from the r-th on (r < 3): the pattern seen from r bytes
// into a pixel.
inline uint32_t Rotate3(uint32_t pixel, uint32_t r) {
  return r == 0 ? pixel : ((pixel >> (8 * r)) | (pixel << (24 - 8 * r))) & 0xFFFFFF;
}

// Four stored 3-byte pixels from src (12 bytes, no more read) as 16 screen bytes.
inline Bytes16 WidenFour(const uint8_t* src) {
  uint64_t a;
  uint32_t b;
  std::memcpy(&a, src, 8);
  std::memcpy(&b, src + 8, 4);
  const uint64_t halves[2] = {(a & 0xFFFFFF) | (a << 8 & 0xFFFFFF00000000ull),
                              ((a >> 48 | uint64_t(b) << 16) & 0xFFFFFF) | (uint64_t(b) << 24 & 0xFFFFFF00000000ull)};
  Bytes16 v;
  std::memcpy(&v, halves, 16);
  return v;
}

inline void Store16(uint8_t* dst, Bytes16 v) { std::memcpy(dst, &v, 16); }
inline Bytes16 Load16(const uint8_t* src) {
  Bytes16 v;
  std::memcpy(&v, src, 16);
  return v;
}

// Fills n screen bytes (16 or more, a whole number of pixels) from dst on with `pixel`:
// 16-byte stores at a step the pattern repeats after (15 bytes for 3-byte pixels), the
// last one ending at the run's end with the pattern as seen from there.
template <uint32_t B>
inline void FillLong16(uint8_t* dst, uint32_t pixel, uint32_t n) {
  constexpr uint32_t kStep = B == 3 ? 15 : 16;
  const Bytes16 pattern = PatternOf<B>(pixel);
  for (uint32_t at = 0; at + 16 < n; at += kStep) Store16(dst + at, pattern);
  // n is a multiple of 3, so n - 16 lies 2 bytes into a pixel.
  Store16(dst + n - 16, B == 3 ? PatternOf<3>(Rotate3(pixel, 2)) : pattern);
}

// Copies k stored pixels (16 screen bytes or more) to dst: 16-byte moves that meet at the
// end; 3-byte pixels widened four at a time.
template <uint32_t B>
inline void CopyLong16(uint8_t* dst, const uint8_t* src, uint32_t k) {
  if constexpr (B == 4) {
    uint32_t i = 0;
    for (; i + 4 < k; i += 4) Store16(dst + 4 * i, WidenFour(src + 3 * i));
    Store16(dst + 4 * (k - 4), WidenFour(src + 3 * (k - 4)));
  } else {
    const uint32_t n = k * B;
    uint32_t at = 0;
    for (; at + 16 < n; at += 16) Store16(dst + at, Load16(src + at));
    Store16(dst + n - 16, Load16(src + n - 16));
  }
}

// k pixels of B bytes, all the stored pixel at p, into exactly the n = k * B bytes from dst
// on (nothing past them): a few overlapping moves, no loop of pixels, no library call.
template <uint32_t B>
inline void FillExact(uint8_t* dst, const uint8_t* p, uint32_t n) {
  constexpr uint32_t S = B == 4 ? 3 : B;
  if (n >= 16) return FillLong16<B>(dst, StoredPixel<S>(p), n);
  uint8_t pattern[16];
  const Bytes16 v = PatternOf<B>(StoredPixel<S>(p));
  std::memcpy(pattern, &v, 16);
  CopyShort(dst, pattern, n);
}

// k stored pixels from src into exactly the k * B screen bytes from dst on.
template <uint32_t B>
inline void CopyExact(uint8_t* dst, const uint8_t* src, uint32_t k) {
  if constexpr (B == 4) {
    if (k >= 4) return CopyLong16<4>(dst, src, k);
    for (uint32_t i = 0; i < k; ++i) {
      const uint8_t wide[4] = {src[3 * i], src[3 * i + 1], src[3 * i + 2], 0};
      std::memcpy(dst + 4 * i, wide, 4);
    }
  } else {
    CopyShort<128 * 3>(dst, src, k * B);
  }
}

// Fills n bytes from dst with copies of the `size`-byte pixel at `pixel` (size 1 to 4; 4
// shows the first three and a zero).
inline void FillPattern(uint8_t* dst, const uint8_t* pixel, uint32_t size, uint32_t n) {
  switch (size) {
    case 1: FillRun(dst, pixel[0], n); return;
    case 2: FillExact<2>(dst, pixel, n); return;
    case 3: FillExact<3>(dst, pixel, n); return;
    default: FillExact<4>(dst, pixel, n); return;
  }
}

// Pixels as the chunk stores them: 3 bytes in the 32-bit modes, which show them widened
// with a zero byte, else the mode's own size.
inline uint32_t StoredSize(uint32_t bytes_per_pixel) { return bytes_per_pixel == 4 ? 3 : bytes_per_pixel; }

// One stored pixel as the screen takes it.
inline void Widen(const uint8_t* stored, uint32_t stored_size, uint8_t* pixel) {
  pixel[3] = 0;
  std::memcpy(pixel, stored, stored_size);
}

// Copies k stored pixels to dst, widening them when the screen's pixels are larger.
inline void PutPixels(uint8_t* dst, const uint8_t* src, uint32_t k, uint32_t stored, uint32_t bpp) {
  switch (bpp) {
    case 2: return CopyExact<2>(dst, src, k);
    case 3: return CopyExact<3>(dst, src, k);
    case 4: return CopyExact<4>(dst, src, k);
    default: break;
  }
  if (stored == bpp) {
    std::memcpy(dst, src, k * bpp);
    return;
  }
  for (uint32_t i = 0; i < k; ++i, dst += bpp, src += stored) Widen(src, stored, dst);
}

// The window bytes for `n` screen bytes from column x of `line` when they are one stretch
// of one bank, the bank shown; nullptr when they have to be placed pixel by pixel.
inline uint8_t* DirectStretch(Run& run, ScreenWindow& window, uint16_t x, uint16_t line, uint32_t n) {
  const uint16_t column = uint16_t(x + run.screen.OriginX);
  if (uint32_t(x) + n > ScreenWindow::kSize || uint32_t(column) + n > ScreenWindow::kSize)
    return nullptr;
  const uint32_t address = ScreenAddress(run, x, line);
  if (BankOf(address) != BankOf(address + n - 1)) return nullptr;
  ShowBank(run, BankOf(address));
  return window.Span(uint16_t(address), n);
}

}  // namespace flicrun::decode_detail
