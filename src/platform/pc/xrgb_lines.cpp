#include "platform/pc/xrgb_lines.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define FLICRUN_XRGB_VBMI 1
#endif

namespace flicrun {
namespace {

void IndexedToXrgbScalar(const uint8_t* src, uint8_t* dst, uint32_t n, const uint32_t* words) {
  for (uint32_t x = 0; x < n; ++x) {
    const uint32_t c = words[src[x]];
    std::memcpy(dst + 4 * x, &c, 4);
  }
}

#ifdef FLICRUN_XRGB_VBMI
// 64 pixels a step: each component looked up in its 256-byte table, held in registers (two
// 128-byte halves, chosen by the index's high bit), and the three component vectors woven
// into words. A table look-up per pixel costs a load; this costs about a third of a store.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void IndexedToXrgbVbmi(
    const uint8_t* src, uint8_t* dst, uint32_t n, const XrgbPalette& palette) {
  __m512i low[3][2], high[3][2];
  for (int c = 0; c < 3; ++c) {
    low[c][0] = _mm512_loadu_si512(palette.planes[c]);
    low[c][1] = _mm512_loadu_si512(palette.planes[c] + 64);
    high[c][0] = _mm512_loadu_si512(palette.planes[c] + 128);
    high[c][1] = _mm512_loadu_si512(palette.planes[c] + 192);
  }
  const __m512i zero = _mm512_setzero_si512();
  uint32_t x = 0;
  for (; x + 64 <= n; x += 64) {
    const __m512i index = _mm512_loadu_si512(src + x);
    const __mmask64 upper = _mm512_movepi8_mask(index);
    __m512i part[3];
    for (int c = 0; c < 3; ++c) {
      const __m512i l = _mm512_permutex2var_epi8(low[c][0], index, low[c][1]);
      const __m512i h = _mm512_permutex2var_epi8(high[c][0], index, high[c][1]);
      part[c] = _mm512_mask_blend_epi8(upper, l, h);
    }
    // Within each 128-bit lane: blue and green paired, red with zero, then the pairs into
    // words. Lane k of w0..w3 holds pixels 16k + 0..3, 4..7, 8..11, 12..15.
    const __m512i bg_lo = _mm512_unpacklo_epi8(part[0], part[1]);
    const __m512i bg_hi = _mm512_unpackhi_epi8(part[0], part[1]);
    const __m512i r_lo = _mm512_unpacklo_epi8(part[2], zero);
    const __m512i r_hi = _mm512_unpackhi_epi8(part[2], zero);
    const __m512i w0 = _mm512_unpacklo_epi16(bg_lo, r_lo), w1 = _mm512_unpackhi_epi16(bg_lo, r_lo);
    const __m512i w2 = _mm512_unpacklo_epi16(bg_hi, r_hi), w3 = _mm512_unpackhi_epi16(bg_hi, r_hi);
    // Lanes back into pixel order: output k is lane k of w0, w1, w2, w3.
    const __m512i a = _mm512_shuffle_i64x2(w0, w1, 0x44), b = _mm512_shuffle_i64x2(w2, w3, 0x44);
    const __m512i c = _mm512_shuffle_i64x2(w0, w1, 0xEE), d = _mm512_shuffle_i64x2(w2, w3, 0xEE);
    _mm512_storeu_si512(dst + 4 * x, _mm512_shuffle_i64x2(a, b, 0x88));
    _mm512_storeu_si512(dst + 4 * x + 64, _mm512_shuffle_i64x2(a, b, 0xDD));
    _mm512_storeu_si512(dst + 4 * x + 128, _mm512_shuffle_i64x2(c, d, 0x88));
    _mm512_storeu_si512(dst + 4 * x + 192, _mm512_shuffle_i64x2(c, d, 0xDD));
  }
  IndexedToXrgbScalar(src + x, dst + 4 * x, n - x, palette.words);
}

bool HasVbmi() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
}
#endif

}  // namespace

void IndexedToXrgb(const uint8_t* src, uint8_t* dst, uint32_t n, const XrgbPalette& palette) {
#ifdef FLICRUN_XRGB_VBMI
  if (n >= 64 && HasVbmi()) return IndexedToXrgbVbmi(src, dst, n, palette);
#endif
  IndexedToXrgbScalar(src, dst, n, palette.words);
}

}  // namespace flicrun
