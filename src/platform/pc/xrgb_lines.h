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

}  // namespace flicrun
