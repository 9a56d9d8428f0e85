// The adapter's BIOS modes and its DAC: mode set (03h text, 0Dh, 11h, 13h), the colours
// each mode set loads, and the palette blocks the player writes. The VESA modes are set in
// vbe.cpp, over the same memory and DAC.
#include <cstring>

#include "platform/pc/pc_display.h"
#include "platform/pc/pc_display_detail.h"

namespace flicrun {

namespace pc_detail {

// The colours the BIOS loads with the 256-colour modes: the 16 CGA colours, 16 greys, and
// nine blocks of 24 hues (three intensities, three saturations each); the last 8 are black.
void StandardPalette(uint8_t* dac) {
  static const uint8_t cga[16][3] = {
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
      {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
      {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  static const uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  // The five levels of a hue ramp, lowest to highest, for each block in palette order.
  static const uint8_t levels[9][5] = {
      {0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  // One turn round the colour wheel as level indices of R, G, B: from blue through
  // magenta, red, yellow, green and cyan back towards blue.
  static const uint8_t wheel[24][3] = {
      {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
      {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
      {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
  std::memset(dac, 0, 768);
  for (int i = 0; i < 16; ++i) std::memcpy(dac + 3 * i, cga[i], 3);
  for (int i = 0; i < 16; ++i) std::memset(dac + 3 * (16 + i), greys[i], 3);
  for (int b = 0; b < 9; ++b)
    for (int h = 0; h < 24; ++h)
      for (int c = 0; c < 3; ++c) dac[3 * (32 + 24 * b + h) + c] = levels[b][wheel[h][c]];
}

}  // namespace pc_detail

using pc_detail::StandardPalette;

void PcDisplay::LoadDefaultDac(uint8_t mode) {
  ++dac_serial_;
  std::memset(dac_, 0, sizeof dac_);
  if (mode == 0x0D) {
    // The 200-line 16-colour modes program the DAC CGA-like: bit 4 brightens, bits 0-2
    // are blue, green, red; the attribute palette maps colours 8-15 to 10h-17h.
    for (int i = 0; i < 64; ++i) {
      int bright = (i >> 4) & 1;
      for (int c = 0; c < 3; ++c) {
        int on = (i >> (2 - c)) & 1;
        dac_[3 * i + c] = uint8_t(on * 42 + bright * 21);
      }
      if ((i & 7) == 6 && !bright) dac_[3 * i + 1] = 21;  // brown, not dark yellow
    }
  } else if (mode == 0x11) {
    // The 480-line modes program the 64 EGA colours rgbRGB, so that 0 is black and 63 white.
    for (int i = 0; i < 64; ++i) {
      dac_[3 * i + 0] = uint8_t(((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21);
      dac_[3 * i + 1] = uint8_t(((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21);
      dac_[3 * i + 2] = uint8_t((i & 1) * 42 + ((i >> 3) & 1) * 21);
    }
  } else {
    StandardPalette(dac_);
  }
}

void PcDisplay::SetMode(uint8_t mode) {
  uint8_t number = mode & 0x7F;
  if (number != 0x03 && number != 0x0D && number != 0x11 && number != 0x13) return;
  if (!(mode & 0x80)) ClearVram();
  bios_mode_ = number;
  vesa_mode_ = -1;
  ShowWindow(vram_, 0);
  LoadDefaultDac(number);
  ++mode_serial_;
}

void PcDisplay::SetDacBlock(uint16_t first, uint16_t count, const uint8_t* table) {
  // Registers past 255 do not exist; the DAC keeps the low 6 bits of each value.
  for (uint32_t i = 0; i < count && first + i < 256; ++i)
    for (int c = 0; c < 3; ++c) {
      uint8_t& entry = dac_[3 * (first + i) + c];
      const uint8_t value = table[3 * i + c] & 63;
      if (entry != value) {
        dac_changed_ = true;
        ++dac_serial_;
      }
      entry = value;
    }
}

}  // namespace flicrun
