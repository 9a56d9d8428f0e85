// Lines of screen memory turned into the window's 32-bit words 0x00RRGGBB.
#pragma once

#include <cstdint>

#include "platform/simd_form.h"

namespace flicrun {

// The 256 colours of the DAC, widened and packed, and the same split into one byte table a
// component (blue, green, red), which the vector path looks colours up in.
struct XrgbPalette {
  uint32_t words[256];
  uint8_t planes[3][256];
  void Set(int index, uint32_t word) {
    words[index] = word;
    planes[0][index] = uint8_t(word);
    planes[1][index] = uint8_t(word >> 8);
    planes[2][index] = uint8_t(word >> 16);
  }
};

// n colour indices from src, their words to dst (4 n bytes, any alignment).
void IndexedToXrgb(const uint8_t* src, uint8_t* dst, uint32_t n, const XrgbPalette& palette);

// The vector paths for direct colour, where the processor has them: n pixels from src (2
// bytes each, 5-5-5 or 5-6-5; 3 bytes, B-G-R; 4 bytes, B-G-R-x) to words, each component
// widened as the scalar paths widen it. The count of pixels done, a multiple of 8 (0 in
// the plain form); the caller does the rest. Neither reads past the n pixels.
uint32_t HiColourToXrgb(const uint8_t* src, uint8_t* dst, uint32_t n, bool six_bit_green);
uint32_t BgrToXrgb(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t bytes_per_pixel);

// ---- forms ------------------------------------------------------------------------------
// Each routine above has a plain form, which every processor runs, and on x86-64 an AVX2
// and an AVX-512 form. The best the processor has is chosen once; FLICRUN_SIMD=plain, avx2
// or avx512 in the environment (read once, at the first conversion) asks for a lower one,
// for tests and measurements. A form the processor lacks is never used.
enum class XrgbRoutine : uint8_t { kIndexed, kHiColour, kBgr };

// The form asked for (FLICRUN_SIMD, or the test hook below), held to what the processor has.
SimdForm XrgbForm();
// The form a routine runs in: the one asked for, or the next lower one where its fast form
// needs more than the processor has (AVX-512 VBMI for indexed and B-G-R words).
SimdForm XrgbFormOf(XrgbRoutine routine);
// For tests: use this form (held to what the processor has) from now on.
void SetXrgbFormForTesting(SimdForm form);

}  // namespace flicrun
