// Pictures as the exports handle them: a part of the screen, the same enlarged, and the
// colours of a picture as a palette and indexes when it has few enough.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pc/pc_display.h"

namespace flicpack {

struct Rect {
  uint16_t x = 0, y = 0, width = 0, height = 0;
};

// The part `r` of a picture (the whole of it when r is empty).
flicrun::Picture Crop(const flicrun::Picture& picture, const Rect& r);

// Indexes a picture when it has at most 256 colours: `palette` gets 3 bytes a colour.
bool IndexColours(const flicrun::Picture& picture, std::vector<uint8_t>& indices,
                  std::vector<uint8_t>& palette);
// The same for the region `r` of the picture.
bool IndexRegion(const flicrun::Picture& p, const Rect& r, std::vector<uint8_t>& indices,
                 std::vector<uint8_t>& palette);

// Each side of a picture repeated `factor` times (nearest neighbour).
flicrun::Picture Scale(const flicrun::Picture& picture, uint16_t factor);

// A pixel's 3 bytes as 0xRRGGBB.
inline uint32_t PixelAt(const uint8_t* px) { return uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]; }

// Colour -> index for up to 256 colours: open addressing over 1024 slots.
class ColourTable {
 public:
  ColourTable() { slots_.fill(kEmpty); }
  // The colour's index, or -1 once more than 256 colours were asked for.
  int Index(uint32_t rgb, std::vector<uint8_t>& palette) {
    uint32_t h = (rgb * 2654435761u) >> 22;
    for (;;) {
      uint32_t& slot = slots_[h];
      if (slot == kEmpty) {
        if (palette.size() >= 256 * 3) return -1;
        slot = rgb;
        index_[h] = uint8_t(palette.size() / 3);
        palette.push_back(uint8_t(rgb >> 16));
        palette.push_back(uint8_t(rgb >> 8));
        palette.push_back(uint8_t(rgb));
        return index_[h];
      }
      if (slot == rgb) return index_[h];
      h = (h + 1) & 1023;
    }
  }
  // The colour's index, or -1 when it is not in the table.
  int Find(uint32_t rgb) const {
    uint32_t h = (rgb * 2654435761u) >> 22;
    for (;;) {
      uint32_t slot = slots_[h];
      if (slot == kEmpty) return -1;
      if (slot == rgb) return index_[h];
      h = (h + 1) & 1023;
    }
  }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  std::array<uint32_t, 1024> slots_;
  std::array<uint8_t, 1024> index_{};
};

}  // namespace flicpack
