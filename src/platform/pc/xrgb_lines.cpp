#include "platform/pc/xrgb_lines.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define FLICRUN_XRGB_X86 1
// GCC 12 takes the deliberately undefined vector behind some AVX-512 intrinsics for an
// uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace flicrun {
namespace {

void IndexedToXrgbScalar(const uint8_t* src, uint8_t* dst, uint32_t n, const uint32_t* words) {
  for (uint32_t x = 0; x < n; ++x) {
    const uint32_t c = words[src[x]];
    std::memcpy(dst + 4 * x, &c, 4);
  }
}

#ifdef FLICRUN_XRGB_X86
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

// 16 pixels a step: each word widened to 32 bits, its fields moved into place.
__attribute__((target("avx512f,avx512bw"))) uint32_t HiColourToXrgbAvx512(
    const uint8_t* src, uint8_t* dst, uint32_t n, bool six_bit_green) {
  const __m512i five = _mm512_set1_epi32(31), six = _mm512_set1_epi32(63);
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m512i v = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * x)));
    const __m512i b = _mm512_and_si512(v, five);
    __m512i r, g;
    if (six_bit_green) {
      r = _mm512_and_si512(_mm512_srli_epi32(v, 11), five);
      g = _mm512_and_si512(_mm512_srli_epi32(v, 5), six);
      g = _mm512_or_si512(_mm512_slli_epi32(g, 2), _mm512_srli_epi32(g, 4));
    } else {
      r = _mm512_and_si512(_mm512_srli_epi32(v, 10), five);
      g = _mm512_and_si512(_mm512_srli_epi32(v, 5), five);
      g = _mm512_or_si512(_mm512_slli_epi32(g, 3), _mm512_srli_epi32(g, 2));
    }
    r = _mm512_or_si512(_mm512_slli_epi32(r, 3), _mm512_srli_epi32(r, 2));
    const __m512i b8 = _mm512_or_si512(_mm512_slli_epi32(b, 3), _mm512_srli_epi32(b, 2));
    const __m512i word = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(r, 16), _mm512_slli_epi32(g, 8)), b8);
    _mm512_storeu_si512(dst + 4 * x, word);
  }
  return x;
}

// 16 pixels a step: their bytes gathered into words by one byte permutation, the fourth
// byte of each word cleared. The load takes only the bytes of those pixels.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) uint32_t BgrToXrgbVbmi(
    const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t bpp) {
  alignas(64) uint8_t order[64];
  for (uint32_t i = 0; i < 16; ++i)
    for (uint32_t c = 0; c < 4; ++c) order[4 * i + c] = uint8_t(bpp * i + (c < 3 ? c : 0));
  const __m512i index = _mm512_load_si512(order);
  const __mmask64 colour = 0x7777777777777777ull;
  const __mmask64 bytes = bpp == 4 ? ~0ull : 0xFFFFFFFFFFFFull;
  uint32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const __m512i s = _mm512_maskz_loadu_epi8(bytes, src + bpp * x);
    _mm512_storeu_si512(dst + 4 * x, _mm512_maskz_permutexvar_epi8(colour, index, s));
  }
  return x;
}

// Keeps a word of indices in rax, rbx, rcx or rdx, whose second byte an instruction can
// name (ah..dh). Shifting such a word by 16 after each pair makes each index one movzx of
// its low or second byte; left alone, the compiler rebuilds every index from the loaded
// word with a copy and a shift of its own, a third more instructions in the loop below and
// a sixth more time. What bounds that loop now is its loads, one a pixel.
inline __attribute__((always_inline)) void InPairRegister(uint64_t& word) { asm("" : "+Q"(word)); }

// 16 pixels a step: their indices read as two 64-bit words, each colour word looked up
// and four of them built into each 128-bit quarter by inserts, in four chains that do not
// wait on each other. The gathers of AVX2 are slower than this on the processors measured,
// and so are 64-bit stores of looked-up pairs and the 16-entry byte shuffles per component.
__attribute__((target("avx2"))) void IndexedToXrgbAvx2(const uint8_t* src, uint8_t* dst, uint32_t n,
                                                       const uint32_t* words) {
  const int* t = reinterpret_cast<const int*>(words);
  const uint8_t* const end = src + (n & ~15u);
  for (; src != end; src += 16, dst += 64) {
    uint64_t v, u;
    std::memcpy(&v, src, 8);
    std::memcpy(&u, src + 8, 8);
    InPairRegister(v), InPairRegister(u);
    // a and b take pixels 0..3 and 4..7 from v, c and d pixels 8..11 and 12..15 from u.
    __m128i a = _mm_cvtsi32_si128(t[uint8_t(v)]), c = _mm_cvtsi32_si128(t[uint8_t(u)]);
    a = _mm_insert_epi32(a, t[uint8_t(v >> 8)], 1), c = _mm_insert_epi32(c, t[uint8_t(u >> 8)], 1);
    v >>= 16, u >>= 16;
    InPairRegister(v), InPairRegister(u);
    a = _mm_insert_epi32(a, t[uint8_t(v)], 2), c = _mm_insert_epi32(c, t[uint8_t(u)], 2);
    a = _mm_insert_epi32(a, t[uint8_t(v >> 8)], 3), c = _mm_insert_epi32(c, t[uint8_t(u >> 8)], 3);
    v >>= 16, u >>= 16;
    InPairRegister(v), InPairRegister(u);
    __m128i b = _mm_cvtsi32_si128(t[uint8_t(v)]), d = _mm_cvtsi32_si128(t[uint8_t(u)]);
    b = _mm_insert_epi32(b, t[uint8_t(v >> 8)], 1), d = _mm_insert_epi32(d, t[uint8_t(u >> 8)], 1);
    v >>= 16, u >>= 16;
    InPairRegister(v), InPairRegister(u);
    b = _mm_insert_epi32(b, t[uint8_t(v)], 2), d = _mm_insert_epi32(d, t[uint8_t(u)], 2);
    b = _mm_insert_epi32(b, t[uint8_t(v >> 8)], 3), d = _mm_insert_epi32(d, t[uint8_t(u >> 8)], 3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), d);
  }
  IndexedToXrgbScalar(src, dst, n & 15u, words);
}

// 8 pixels a step, as the AVX-512 form does 16.
__attribute__((target("avx2"))) uint32_t HiColourToXrgbAvx2(const uint8_t* src, uint8_t* dst, uint32_t n,
                                                            bool six_bit_green) {
  const __m256i five = _mm256_set1_epi32(31), six = _mm256_set1_epi32(63);
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * x)));
    const __m256i b = _mm256_and_si256(v, five);
    __m256i r, g;
    if (six_bit_green) {
      r = _mm256_and_si256(_mm256_srli_epi32(v, 11), five);
      g = _mm256_and_si256(_mm256_srli_epi32(v, 5), six);
      g = _mm256_or_si256(_mm256_slli_epi32(g, 2), _mm256_srli_epi32(g, 4));
    } else {
      r = _mm256_and_si256(_mm256_srli_epi32(v, 10), five);
      g = _mm256_and_si256(_mm256_srli_epi32(v, 5), five);
      g = _mm256_or_si256(_mm256_slli_epi32(g, 3), _mm256_srli_epi32(g, 2));
    }
    r = _mm256_or_si256(_mm256_slli_epi32(r, 3), _mm256_srli_epi32(r, 2));
    const __m256i b8 = _mm256_or_si256(_mm256_slli_epi32(b, 3), _mm256_srli_epi32(b, 2));
    const __m256i word = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(g, 8)), b8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x), word);
  }
  return x;
}

// 8 pixels a step. Three bytes a pixel: the 24 bytes loaded under a mask (nothing past
// them is read), each half's 12 moved into its 128-bit lane, then spread into words by a
// byte shuffle that zeroes the fourth byte. Four bytes a pixel: the fourth byte cleared.
__attribute__((target("avx2"))) uint32_t BgrToXrgbAvx2(const uint8_t* src, uint8_t* dst, uint32_t n,
                                                       uint32_t bpp) {
  uint32_t x = 0;
  if (bpp == 4) {
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    for (; x + 8 <= n; x += 8) {
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x), _mm256_and_si256(s, colour));
    }
    return x;
  }
  const __m256i six_words = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0);
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  for (; x + 8 <= n; x += 8) {
    const __m256i s = _mm256_maskload_epi32(reinterpret_cast<const int*>(src + 3 * x), six_words);
    const __m256i lanes = _mm256_permutevar8x32_epi32(s, halves);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x), _mm256_shuffle_epi8(lanes, spread));
  }
  return x;
}

bool HasVbmi() {
  static const bool has = __builtin_cpu_supports("avx512vbmi");
  return has;
}
#else
bool HasVbmi() { return false; }
#endif

// The form in use; set at the first conversion (or by the test hook).
std::atomic<int> chosen_form{-1};

SimdForm Form() {
  int form = chosen_form.load(std::memory_order_relaxed);
  if (form < 0) {
    form = int(AskedSimdForm());
    chosen_form.store(form, std::memory_order_relaxed);
  }
  return SimdForm(form);
}

}  // namespace

SimdForm XrgbForm() { return Form(); }

SimdForm XrgbFormOf(XrgbRoutine routine) {
  const SimdForm form = Form();
  if (form == SimdForm::kAvx512 && routine != XrgbRoutine::kHiColour && !HasVbmi()) return SimdForm::kAvx2;
  return form;
}

void SetXrgbFormForTesting(SimdForm form) {
  const SimdForm best = ProcessorSimdForm();
  chosen_form.store(int(form < best ? form : best), std::memory_order_relaxed);
}

uint32_t HiColourToXrgb(const uint8_t* src, uint8_t* dst, uint32_t n, bool six_bit_green) {
#ifdef FLICRUN_XRGB_X86
  switch (Form()) {
    case SimdForm::kAvx512: return HiColourToXrgbAvx512(src, dst, n, six_bit_green);
    case SimdForm::kAvx2: return HiColourToXrgbAvx2(src, dst, n, six_bit_green);
    case SimdForm::kPlain: break;
  }
#endif
  (void)src, (void)dst, (void)n, (void)six_bit_green;
  return 0;
}

uint32_t BgrToXrgb(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t bytes_per_pixel) {
#ifdef FLICRUN_XRGB_X86
  switch (XrgbFormOf(XrgbRoutine::kBgr)) {
    case SimdForm::kAvx512: return BgrToXrgbVbmi(src, dst, n, bytes_per_pixel);
    case SimdForm::kAvx2: return BgrToXrgbAvx2(src, dst, n, bytes_per_pixel);
    case SimdForm::kPlain: break;
  }
#endif
  (void)src, (void)dst, (void)n, (void)bytes_per_pixel;
  return 0;
}

void IndexedToXrgb(const uint8_t* src, uint8_t* dst, uint32_t n, const XrgbPalette& palette) {
#ifdef FLICRUN_XRGB_X86
  switch (XrgbFormOf(XrgbRoutine::kIndexed)) {
    case SimdForm::kAvx512:
      if (n >= 64) return IndexedToXrgbVbmi(src, dst, n, palette);
      break;
    case SimdForm::kAvx2:
      return IndexedToXrgbAvx2(src, dst, n, palette.words);
      break;
    case SimdForm::kPlain: break;
  }
#endif
  IndexedToXrgbScalar(src, dst, n, palette.words);
}

}  // namespace flicrun
