/*
 * Cuts, indexes and enlarges RGB pictures of three bytes a pixel, with rows packed and no padding
 * between them. Each function leaves its source untouched and works alone, except that
 * IndexColours is IndexRegion over the whole picture. Crop cuts its rectangle to the picture,
 * while IndexRegion takes it as given, so a rectangle from outside must be fitted first.
 */
#include "emulated/pictures.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "flic/error.h"

namespace flicpack {

using flicrun::Picture;

Picture Crop(const Picture& p, const Rect& r) {
  // A rectangle with either side 0 means the whole picture.
  if (r.width == 0 || r.height == 0) return p;
  Picture out;
  // On a picture 320 wide, x = 300 with width 50 leaves 20 columns; x = 400 is pulled back to 320
  // and leaves none.
  uint16_t x = std::min(r.x, p.width), y = std::min(r.y, p.height);
  out.width = std::min<uint16_t>(r.width, uint16_t(p.width - x));
  out.height = std::min<uint16_t>(r.height, uint16_t(p.height - y));
  out.rgb.resize(size_t(out.width) * out.height * 3);
  for (uint16_t row = 0; row < out.height; ++row)
    std::memcpy(out.rgb.data() + size_t(row) * out.width * 3,
                p.rgb.data() + (size_t(y + row) * p.width + x) * 3, size_t(out.width) * 3);
  return out;
}

bool IndexRegion(const Picture& p, const Rect& r, std::vector<uint8_t>& indices,
                 std::vector<uint8_t>& palette) {
  ColourTable table;
  palette.clear();
  indices.resize(size_t(r.width) * r.height);
  uint8_t* out = indices.data();
  uint32_t last = 0xFFFFFFFF;
  int last_index = 0;
  for (uint16_t y = 0; y < r.height; ++y) {
    const uint8_t* px = p.rgb.data() + (size_t(r.y + y) * p.width + r.x) * 3;
    for (uint16_t x = 0; x < r.width; ++x, px += 3) {
      uint32_t rgb = PixelAt(px);
      // A run of equal pixels asks the table once. The starting value of last must be one PixelAt
      // never gives, or the first pixel would take index 0 without reaching the table.
      if (rgb != last) {
        last_index = table.Index(rgb, palette);
        // On false, indices and palette are left partly filled and must not be used.
        if (last_index < 0) return false;
        last = rgb;
      }
      *out++ = uint8_t(last_index);
    }
  }
  return true;
}

bool IndexColours(const Picture& p, std::vector<uint8_t>& indices, std::vector<uint8_t>& palette) {
  return IndexRegion(p, Rect{0, 0, p.width, p.height}, indices, palette);
}

Picture Scale(const Picture& p, uint16_t factor) {
  if (factor <= 1) return p;
  Picture out;
  // Multiplied in 32 bits, before the casts below could wrap: 400 by 200 is 80000 and is refused.
  if (uint32_t(p.width) * factor > 0xFFFF || uint32_t(p.height) * factor > 0xFFFF)
    throw Failure("--scale " + std::to_string(factor) + " makes the picture larger than 65535 pixels");
  out.width = uint16_t(p.width * factor);
  out.height = uint16_t(p.height * factor);
  out.rgb.resize(size_t(out.width) * out.height * 3);
  for (uint16_t y = 0; y < p.height; ++y) {
    // With factor 3, source row 2 starts at output row 6. That row is built pixel by pixel, then
    // copied whole to rows 7 and 8.
    uint8_t* line = out.rgb.data() + size_t(y) * factor * out.width * 3;
    const uint8_t* src = p.rgb.data() + size_t(y) * p.width * 3;
    uint8_t* d = line;
    for (uint16_t x = 0; x < p.width; ++x, src += 3)
      for (uint16_t k = 0; k < factor; ++k, d += 3) std::memcpy(d, src, 3);
    for (uint16_t k = 1; k < factor; ++k)
      std::memcpy(line + size_t(k) * out.width * 3, line, size_t(out.width) * 3);
  }
  return out;
}


}  // namespace flicpack
