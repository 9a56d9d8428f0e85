// Lines of screen memory turned into the window's 32-bit words 0x00RRGGBB.
#pragma once

#include <cstdint>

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
// widened as the scalar paths widen it. The count of pixels done, a multiple of 16 (0
// without them); the caller does the rest.
uint32_t HiColourToXrgb(const uint8_t* src, uint8_t* dst, uint32_t n, bool six_bit_green);
uint32_t BgrToXrgb(const uint8_t* src, uint8_t* dst, uint32_t n, uint32_t bytes_per_pixel);

}  // namespace flicrun
