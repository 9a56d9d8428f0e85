// What the player should show for a picture, and where a shown screen first differs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"

namespace flicrun::encode {

using Bytes = std::vector<uint8_t>;

inline uint8_t Widen6(uint8_t v) { return static_cast<uint8_t>(v << 2 | v >> 4); }
inline uint8_t Widen5(unsigned v) { return static_cast<uint8_t>(v << 3 | v >> 2); }

// The whole screen the player should show for a picture: the background the mode set
// cleared, and the picture where the player places it.
// F has width, height, depth and only_mode_bits (16: shown on a card whose only hi-colour
// mode has 5-6-5 pixels).
template <class F>
std::vector<uint8_t> ExpectedScreen(const F& f, const Bytes& picture, const Palette* palette,
                                    uint16_t screen_w, uint16_t screen_h) {
  auto dac_colour = [&](int index, uint8_t* out) {
    for (int c = 0; c < 3; ++c) out[c] = palette ? Widen6((*palette)[3 * index + c] >> 2) : 0;
  };
  std::vector<uint8_t> screen(static_cast<size_t>(screen_w) * screen_h * 3);
  uint8_t background[3] = {0, 0, 0};
  if (f.depth == 1 || f.depth == 8) dac_colour(0, background);
  for (size_t i = 0; i < screen.size(); ++i) screen[i] = background[i % 3];

  int x0, y0 = f.height < screen_h ? screen_h / 2 - f.height / 2 : 0;
  if (f.depth == 1) {
    int screen_bytes = screen_w / 8;
    x0 = f.width / 8 < screen_bytes ? 8 * (screen_bytes / 2 - f.width / 16) : 0;
  } else if (screen_w == 320 && screen_h == 200 && f.depth == 8) {
    x0 = 0;  // the 320 x 200 screen draws every picture from its left edge
  } else {
    x0 = f.width < screen_w ? screen_w / 2 - f.width / 2 : 0;
  }
  uint32_t row_bytes = RowBytes(f.width, f.depth);
  for (int y = 0; y < f.height; ++y) {
    const uint8_t* row = picture.data() + static_cast<size_t>(y) * row_bytes;
    for (int x = 0; x < f.width; ++x) {
      uint8_t* out = &screen[(static_cast<size_t>(y0 + y) * screen_w + x0 + x) * 3];
      switch (f.depth) {
        case 1: {
          bool on = row[x / 8] & (0x80 >> (x % 8));
          dac_colour(on ? (screen_w == 320 ? 0x17 : 0x3F) : 0, out);
          break;
        }
        case 15:
        case 16: {  // the 15-bit mode is tried first: 5-6-5 only on a card without it
          unsigned v = row[2 * x] | row[2 * x + 1] << 8;
          if (f.only_mode_bits == 16) {
            out[0] = Widen5((v >> 11) & 31);
            out[1] = static_cast<uint8_t>(((v >> 5) & 63) << 2 | ((v >> 5) & 63) >> 4);
          } else {
            out[0] = Widen5((v >> 10) & 31);
            out[1] = Widen5((v >> 5) & 31);
          }
          out[2] = Widen5(v & 31);
          break;
        }
        case 24:
          out[0] = row[3 * x + 2];
          out[1] = row[3 * x + 1];
          out[2] = row[3 * x];
          break;
        default:
          dac_colour(row[x], out);
          break;
      }
    }
  }
  return screen;
}

inline std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                            uint16_t width) {
  if (got.size() != want.size())
    return "size " + std::to_string(got.size()) + " != " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      size_t pixel = i / 3;
      return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) +
             ") component " + std::to_string(i % 3) + ": " + std::to_string(got[i]) +
             " != " + std::to_string(want[i]);
    }
  return "";
}


}  // namespace flicrun::encode
