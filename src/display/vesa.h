#pragma once
#include <cstdint>

#include "run/run.h"

namespace flicrun {

bool VesaCall(Run& run, uint8_t function, uint16_t bx, uint16_t cx, uint16_t dx, FarPtr buffer);
bool SetVesaMode(Run& run, uint16_t bits, uint16_t width, uint16_t height);
void SelectBank(Run& run, uint16_t bank);

// BytesPerLine x (y + OriginY) + (x + OriginX), the sums in 16 bits.
inline uint32_t ScreenAddress(const Run& run, uint16_t x, uint16_t y) {
  const ScreenGeometry& g = run.screen;
  return uint32_t(g.BytesPerLine) * uint16_t(y + g.OriginY) + uint16_t(x + g.OriginX);
}
inline uint32_t LineAddress(const Run& run, uint16_t line) { return ScreenAddress(run, 0, line); }

// One pixel (BytesPerPixel bytes) at (x, y), each byte in the bank its address names.
void WriteSpan(Run& run, uint16_t x, uint16_t y, const uint8_t* source);
void WriteTwoBytes(Run& run, uint16_t x, uint16_t y, const uint8_t* source);

}  // namespace flicrun
