// Direct-colour word deltas (type 27): lines of packets, each a skip and a copy or a fill
// of pixels; a plain form and, on x86-64, AVX2 and AVX-512 ones.
#include "decode/direct_pixels.h"
#include "decode/dispatch.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace flicrun {
namespace {

using namespace decode_detail;

// k copies of `pixel` (fill) or k pixels from `src` into a line that lies in one bank, at
// window offsets from `offset` on; a stretch past the window's end wraps inside it.
void PutInWindow(ScreenWindow& window, uint16_t offset, const uint8_t* pixel,
                 const uint8_t* src, uint32_t k, uint32_t stored, uint32_t bpp) {
  const uint32_t n = k * bpp;
  if (uint8_t* dst = window.Span(offset, n)) {
    if (src)
      PutPixels(dst, src, k, stored, bpp);
    else
      FillPattern(dst, pixel, bpp, n);
    return;
  }
  uint8_t one[4];
  for (uint32_t i = 0; i < k; ++i, offset = uint16_t(offset + bpp)) {
    if (src) {
      Widen(src + i * stored, stored, one);
      window.Copy(offset, one, bpp);
    } else {
      window.Copy(offset, pixel, bpp);
    }
  }
}


// ---- type-27 packets taken in place ------------------------------------------------------
//
// A packet is a skip, a count and its pixels: a copy of c stored pixels, or for a negative
// count a fill of -c pixels with one. On a busy picture most are a pixel or two, so the
// cost is per packet, not per byte: runs of up to 16 screen bytes are written with one
// 16-byte store, with no branch on their length; longer ones with whole vector moves that
// overlap at the end, never byte by byte and never through a library call. Patterns are
// built in registers, not on the stack.
//
// The forms: plain C++ (16-byte vectors of the compiler's), AVX2 (byte shuffles build
// the fills and widen 3-byte pixels, 32-byte moves), AVX-512 (runs stored under a byte
// mask, which reads nothing of the screen back).

// The plain form. Runs of up to 16 bytes are merged into the 16 bytes at their place.
template <uint32_t B>
struct PlainPixels {
  static constexpr bool kMerges = true;  // whether lines of close runs are written otherwise
  static constexpr uint32_t S = B == 4 ? 3 : B;
  static constexpr intptr_t kShort = 16 / B;  // pixels a short run holds
  // The 16 screen bytes a short packet's pixels at p make, fill or copy.
  static Bytes16 Short(const uint8_t* p, bool fill) {
    if (fill) return PatternOf<B>(StoredPixel<S>(p));
    if constexpr (B == 4) return WidenFour(p);
    return Load16(p);
  }
  static void Put(uint8_t* dst, Bytes16 run, uint32_t n, bool close) { MergeOrPut(dst, run, n, close); }
  // A short run of n bytes: the pixels from p on, or the one at p over and over.
  template <bool close>
  static void PutShort(uint8_t* dst, const uint8_t* p, bool fill, uint32_t n) { Put(dst, Short(p, fill), n, close); }
  static void Fill(uint8_t* dst, const uint8_t* p, uint32_t n) { FillLong16<B>(dst, StoredPixel<S>(p), n); }
  static void Copy(uint8_t* dst, const uint8_t* src, uint32_t k) { CopyLong16<B>(dst, src, k); }
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FLICRUN_DIRECT_DELTA_SIMD 1

// Byte shuffles that make 16 or 32 screen bytes out of the stored bytes from a packet's
// pixels on: for a copy (straight, or 3-byte pixels widened) and for a fill (the first
// pixel over and over), the second 16 bytes taken from the same 16 loaded twice.
template <uint32_t B>
struct Shuffles {
  alignas(32) uint8_t copy[32];      // 16-byte lanes: the low one from src, the high from src + 8
  alignas(32) uint8_t fill[2][32];   // [0]: from the run's start; [1]: from 32 bytes before its end
  alignas(16) uint8_t short_run[2][16];  // [0] copy, [1] fill
  constexpr Shuffles() : copy{}, fill{}, short_run{} {
    for (uint32_t j = 0; j < 32; ++j) {
      const uint32_t lane = j & 15;
      const bool zero = B == 4 && j % 4 == 3;
      // Widened: screen byte j of 32 is stored byte j / 4 * 3 + j % 4, the high lane
      // counted from src + 8.
      copy[j] = zero ? 0x80 : uint8_t(B == 4 ? (j / 4 * 3 + j % 4) - (j >= 16 ? 8 : 0) : lane);
      // n is a multiple of the pixel, so 32 bytes before the end lie 32 mod B bytes
      // before a pixel's start, that is B - 32 mod B into one.
      const uint32_t tail = (B - 32 % B) % B;
      fill[0][j] = zero ? 0x80 : uint8_t(j % B);
      fill[1][j] = zero ? 0x80 : uint8_t((j + tail) % B);
      if (j < 16) {
        short_run[0][j] = zero ? 0x80 : uint8_t(B == 4 ? j / 4 * 3 + j % 4 : j);
        short_run[1][j] = zero ? 0x80 : uint8_t(j % B);
      }
    }
  }
};
template <uint32_t B>
inline constexpr Shuffles<B> kShuffles;

#define FLICRUN_AVX2 __attribute__((target("avx2")))

template <uint32_t B>
struct Avx2Pixels {
  static constexpr bool kMerges = true;  // whether lines of close runs are written otherwise
  static constexpr intptr_t kShort = 16 / B;
  FLICRUN_AVX2 static inline Bytes16 Short(const uint8_t* p, bool fill) {
    if (B != 4 && !fill) return Load16(p);  // the stored bytes as they are shown
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffles<B>.short_run[fill]));
    const __m128i r = _mm_shuffle_epi8(v, c);
    Bytes16 out;
    std::memcpy(&out, &r, 16);
    return out;
  }
  FLICRUN_AVX2 static inline void Put(uint8_t* dst, Bytes16 run, uint32_t n, bool close) {
    MergeOrPut(dst, run, n, close);
  }
  template <bool close>
  FLICRUN_AVX2 static inline void PutShort(uint8_t* dst, const uint8_t* p, bool fill, uint32_t n) {
    Put(dst, Short(p, fill), n, close);
  }
  FLICRUN_AVX2 static inline __m256i Pattern32(const uint8_t* p, int which) {
    const __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(kShuffles<B>.fill[which])));
  }
  FLICRUN_AVX2 static inline void Fill(uint8_t* dst, const uint8_t* p, uint32_t n) {
    constexpr uint32_t kStep = B == 3 ? 30 : 32;
    if (n <= 32) {
      // 16 < n <= 32: the first 16 bytes and the last 16, each with its own phase.
      const __m256i head = Pattern32(p, 0);
      const __m256i tail = Pattern32(p, 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(head));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), _mm256_extracti128_si256(tail, 1));
      return;
    }
    const __m256i pattern = Pattern32(p, 0);
    for (uint32_t at = 0; at + 32 < n; at += kStep) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at), pattern);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n - 32), Pattern32(p, 1));
  }
  // Eight stored 3-byte pixels from src (24 bytes, no more read) widened.
  FLICRUN_AVX2 static inline __m256i WidenEight(const uint8_t* src) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8)), 1);
    return _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(kShuffles<4>.copy)));
  }
  FLICRUN_AVX2 static inline void Copy(uint8_t* dst, const uint8_t* src, uint32_t k) {
    if constexpr (B == 4) {
      if (k <= 8) {
        const Bytes16 head = Short(src, false), tail = Short(src + 3 * (k - 4), false);
        Store16(dst, head);
        Store16(dst + 4 * (k - 4), tail);
        return;
      }
      uint32_t i = 0;
      for (; i + 8 < k; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), WidenEight(src + 3 * i));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * (k - 8)), WidenEight(src + 3 * (k - 8)));
    } else {
      const uint32_t n = k * B;
      if (n <= 32) {
        Store16(dst, Load16(src));
        Store16(dst + n - 16, Load16(src + n - 16));
        return;
      }
      uint32_t at = 0;
      for (; at + 32 < n; at += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n - 32),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + n - 32)));
    }
  }
};

#define FLICRUN_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,bmi2")))

// AVX2's runs, the short ones stored under a byte mask; copies of 2 and 3-byte pixels in
// 64-byte moves, up to 64 bytes in one under a mask.
template <uint32_t B>
struct Avx512Pixels : Avx2Pixels<B> {
  static constexpr bool kMerges = false;  // whether lines of close runs are written otherwise
  // Short runs are up to 32 bytes, in one masked store: a third of the longer runs of a
  // busy picture (and their mispredicted branches) are short ones then.
  static constexpr intptr_t kShort = 32 / B;
  template <bool>
  FLICRUN_AVX512 static inline void PutShort(uint8_t* dst, const uint8_t* p, bool fill, uint32_t n) {
    __m256i v;
    if (fill)
      v = Avx2Pixels<B>::Pattern32(p, 0);
    else if constexpr (B == 4)
      v = Avx2Pixels<B>::WidenEight(p);
    else
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_mask_storeu_epi8(dst, __mmask32(_bzhi_u32(~0u, n)), v);
  }
  FLICRUN_AVX512 static inline void Put(uint8_t* dst, Bytes16 run, uint32_t n, bool) {
    __m128i r;
    std::memcpy(&r, &run, 16);
    _mm_mask_storeu_epi8(dst, __mmask16(_bzhi_u32(0xFFFF, n)), r);
  }
  FLICRUN_AVX512 static inline void Copy(uint8_t* dst, const uint8_t* src, uint32_t k) {
    if constexpr (B == 4) {
      Avx2Pixels<B>::Copy(dst, src, k);
    } else {
      const uint32_t n = k * B;
      if (n <= 64) {
        const __mmask64 m = _bzhi_u64(~0ull, n);
        _mm512_mask_storeu_epi8(dst, m, _mm512_maskz_loadu_epi8(m, src));
        return;
      }
      uint32_t at = 0;
      for (; at + 64 < n; at += 64) _mm512_storeu_si512(dst + at, _mm512_loadu_si512(src + at));
      _mm512_storeu_si512(dst + n - 64, _mm512_loadu_si512(src + n - 64));
    }  }
};
#endif

// Type-27 packets on screens of B bytes a pixel (2, 3 or 4; 4 shows 3 stored bytes and a
// zero): up to `count` packets (at least one) from p on, known to lie in the block, into
// the window at `memory` from `offset` on, while the place the next starts from lies
// before `limit`, a packet's step (below) before the window's end: so the 16 bytes a
// short run stores from its start stay inside the window too. Each packet has
// kDirectInPlace<S> bytes of the block from its start on. Returns the first byte after
// them; `count` is left at the packets not taken, `offset` after the last run.
//
// What bounds the speed is the chain from one packet's count to the next's: its place
// depends on the count. A copy's successor's count is read from the copy's own start and
// count, its address formed in the load itself; fills, rarer, read it from theirs.
template <uint32_t B, class Pixels, bool close>
__attribute__((always_inline)) inline const uint8_t* DirectPacketsInPlace(const uint8_t* p, uint32_t& count,
                                                                         uint8_t* memory, uint32_t& offset,
                                                                         const uint8_t* limit) {
  constexpr uint32_t S = B == 4 ? 3 : B;
  constexpr intptr_t kShort = Pixels::kShort;
  uint8_t* dst = memory + offset;
  intptr_t c = int8_t(p[1]);
  for (;;) {
    dst += uintptr_t(p[0]) * B;
    if (c >= 0) [[likely]] {
      const intptr_t next = int8_t(p[3 + c * S]);
      if (c <= kShort) [[likely]] {
        Pixels::template PutShort<close>(dst, p + 2, false, uint32_t(c * B));
      } else {
        Pixels::Copy(dst, p + 2, uint32_t(c));
              }
      p += 2 + c * S;
      dst += c * B;
      c = next;
    } else {
      const intptr_t k = -c;
      if (k <= kShort) {
        Pixels::template PutShort<close>(dst, p + 2, true, uint32_t(k * B));
      } else {
        Pixels::Fill(dst, p + 2, uint32_t(k * B));
              }
      c = int8_t(p[3 + S]);
      p += 2 + S;
      dst += k * B;
    }
    if (--count == 0 || dst > limit) break;
  }
  offset = uint32_t(dst - memory);
  return p;
}

// A skip, a count and up to 127 stored pixels, and the next packet's skip and count, which
// the packet taken in place reads with its own.
template <uint32_t S>
constexpr uint32_t kDirectInPlace = 2 + 127 * S + 2;

// A packet moves the column at most by its skip and its run, 255 + 128 pixels.
template <uint32_t B>
constexpr uint32_t kDirectStep = (255 + 128) * B;

// The packets of a type-27 line that lies in one bank, from window offset `offset` on
// (the line's address plus the column): as many at a time as can neither pass the end of
// the block nor the work bound with no test between them, while they start a step before
// the window's end; the others one by one, through the reader where they have to be and
// wrapping in the window.
template <uint32_t B, class Pixels>
__attribute__((always_inline)) inline void DirectLineInWindow(ScreenWindow& window, ChunkBytes& bytes,
                                                              uint32_t offset, uint32_t packets,
                                                              uint32_t line_bytes) {
  constexpr uint32_t S = B == 4 ? 3 : B;
  // See MergeOrPut; a form that merges nothing has one way for every line.
  const bool close = Pixels::kMerges && CloseRuns(packets, line_bytes);
  constexpr uint32_t kLast = ScreenWindow::kSize - kDirectStep<B>;  // the last place a step fits from
  while (packets > 0) {
    const uint32_t room = bytes.Room<kDirectInPlace<S>>(packets);
    if (room > 0 && offset <= kLast) {
      uint32_t left = room;
      uint8_t* const memory = window.Base();
      bytes.MoveTo(close ? DirectPacketsInPlace<B, Pixels, true>(bytes.Here(), left, memory, offset, memory + kLast)
                         : DirectPacketsInPlace<B, Pixels, false>(bytes.Here(), left, memory, offset, memory + kLast));
      packets -= room - left;
      continue;
    }
    if (bytes.PastWorkBound()) return;
    bytes.Packet(2 + 127 * S, [&](auto& in) {
      offset = uint16_t(offset + in.Byte() * B);
      const int32_t c = int8_t(in.Byte());
      uint8_t scratch[127 * 3];
      uint8_t pixel[4];
      const uint8_t* src = nullptr;
      uint32_t k;
      if (c < 0) {
        k = uint32_t(-c);
        Widen(in.Take(S, scratch), S, pixel);
      } else {
        k = uint32_t(c);
        src = in.Take(k * S, scratch);
      }
      PutInWindow(window, uint16_t(offset), pixel, src, k, S, B);
      offset = uint16_t(offset + k * B);
    });
    --packets;
  }
}

// The packets of a type-27 line that crosses a bank boundary: every pixel at its own
// screen address, with its own bank test, as WriteSpan places it; a run whose pixels lie
// at consecutive addresses in one bank is written there whole.
void DirectLineAcrossBanks(Run& run, ScreenWindow& window, ChunkBytes& bytes, uint16_t line,
                           uint32_t packets) {
  const ScreenGeometry& g = run.screen;
  const uint32_t bpp = g.BytesPerPixel;
  const uint32_t stored = StoredSize(bpp);
  uint16_t x = 0;
  for (; packets > 0 && !bytes.PastWorkBound(); --packets) {
    bytes.Packet(2 + 127 * stored, [&](auto& in) {
      x = uint16_t(x + in.Byte() * bpp);
      const int32_t c = int8_t(in.Byte());
      uint8_t scratch[127 * 3];
      uint8_t pixel[4];
      const uint8_t* src = nullptr;
      uint32_t k;
      if (c < 0) {
        k = uint32_t(-c);
        Widen(in.Take(stored, scratch), stored, pixel);
      } else {
        k = uint32_t(c);
        src = in.Take(k * stored, scratch);
      }
      if (k == 0) return;
      if (uint8_t* dst = DirectStretch(run, window, x, line, k * bpp)) {
        if (src)
          PutPixels(dst, src, k, stored, bpp);
        else
          FillPattern(dst, pixel, bpp, k * bpp);
        x = uint16_t(x + k * bpp);
        return;
      }
      for (uint32_t i = 0; i < k; ++i, x = uint16_t(x + bpp)) {
        if (src) Widen(src + i * stored, stored, pixel);
        WriteSpan(run, x, line, pixel);
      }
    });
  }
}

}  // namespace

namespace {

// The chunk's lines, each form with its own copy of the line loop. Pixels<B> is the form's
// way of writing the runs of a line in one bank.
template <template <uint32_t> class Pixels>
__attribute__((always_inline)) inline void DirectWordDeltaLines(Run& run) {
  ChunkBytes bytes(run);
  ScreenWindow& window = run.platform.video.Window();
  const ScreenGeometry& g = run.screen;
  const uint32_t bpp = g.BytesPerPixel;
  const uint32_t line_bytes = uint32_t(run.header.Width) * bpp;

  const int32_t line_count = int16_t(bytes.Word());
  int32_t counted = 0;
  uint16_t line = 0;
  uint32_t line_address = uint32_t(g.BytesPerLine) * g.OriginY + g.OriginX;
  while (counted < line_count && !bytes.PastWorkBound()) {
    int32_t w = int16_t(bytes.Word());
    if (w < 0) {
      // A word below -1000 is no skip; it is taken and passed over.
      if (w < -1000) w = 0;
      line = uint16_t(line - w);
      line_address += uint32_t(-w) * g.BytesPerLine;
      continue;
    }
    ShowBank(run, BankOf(line_address));
    const uint32_t packets = uint32_t(w);
    if (!LineInOneBank(run, line_address))
      DirectLineAcrossBanks(run, window, bytes, line, packets);
    else if (bpp == 2)
      DirectLineInWindow<2, Pixels<2>>(window, bytes, line_address & 0xFFFF, packets, line_bytes);
    else if (bpp == 3)
      DirectLineInWindow<3, Pixels<3>>(window, bytes, line_address & 0xFFFF, packets, line_bytes);
    else
      DirectLineInWindow<4, Pixels<4>>(window, bytes, line_address & 0xFFFF, packets, line_bytes);
    line = uint16_t(line + 1);
    line_address += g.BytesPerLine;
    ++counted;
  }
  bytes.Commit();
}

void DirectWordDeltaPlain(Run& run) { DirectWordDeltaLines<PlainPixels>(run); }
#ifdef FLICRUN_DIRECT_DELTA_SIMD
__attribute__((target("avx2"))) void DirectWordDeltaAvx2(Run& run) { DirectWordDeltaLines<Avx2Pixels>(run); }
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,bmi2"))) void DirectWordDeltaAvx512(Run& run) {
  DirectWordDeltaLines<Avx512Pixels>(run);
}
#endif

}  // namespace

SimdForm DirectWordDeltaForm() {
#ifdef FLICRUN_DIRECT_DELTA_SIMD
  static const SimdForm form = AskedSimdForm();
#else
  static const SimdForm form = SimdForm::kPlain;
#endif
  return form;
}

void DecodeDirectWordDelta(Run& run) {
#ifdef FLICRUN_DIRECT_DELTA_SIMD
  switch (DirectWordDeltaForm()) {
    case SimdForm::kAvx512: return DirectWordDeltaAvx512(run);
    case SimdForm::kAvx2: return DirectWordDeltaAvx2(run);
    case SimdForm::kPlain: break;
  }
#endif
  DirectWordDeltaPlain(run);
}

}  // namespace flicrun
