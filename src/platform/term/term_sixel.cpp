#include "platform/term/term_sixel.h"

#include <algorithm>
#include <cstring>

namespace flicrun {
namespace {

constexpr size_t kHashSlots = 1024;  // a power of two, well over 256

// An 8 x 8 ordered dither: thresholds 0..63 spread so that every 2 x 2, 4 x 4 and 8 x 8
// square holds all of its share.
constexpr uint8_t kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// The level of `value` among `levels` evenly spread from 0 to 255, dithered by
// `threshold` (0..63).
int Level(int value, int levels, int threshold) {
  const int scaled = value * (levels - 1) * 64 / 255 + threshold;  // in 64ths of a step
  return std::min(levels - 1, scaled / 64);
}

uint32_t LevelColour(const int levels[3], int r, int g, int b) {
  return uint32_t(r * 255 / (levels[0] - 1)) << 16 | uint32_t(g * 255 / (levels[1] - 1)) << 8 |
         uint32_t(b * 255 / (levels[2] - 1));
}

uint32_t Percent(uint32_t component) { return (component * 100 + 127) / 255; }

// One sixel character `count` times: repeated with "!n" where that is shorter.
void AppendRun(std::string& out, uint8_t sixel, int count) {
  const char c = char(63 + sixel);
  if (count >= 4) {
    out += '!';
    AppendDecimal(out, uint32_t(count));
    out += c;
  } else {
    out.append(size_t(count), c);
  }
}

}  // namespace

SixelPainter::SixelPainter(int registers, int max_width, int max_height)
    : registers_(std::clamp(registers, 8, kRegisters)), max_width_(max_width), max_height_(max_height) {
  // The largest cube the registers hold, green finest, as the eye sees it best.
  struct Cube {
    int r, g, b;
  };
  constexpr Cube kCubes[] = {{6, 7, 6}, {5, 5, 5}, {4, 4, 4}, {3, 4, 3}, {3, 3, 3}, {2, 3, 2}, {2, 2, 2}};
  for (const Cube& c : kCubes) {
    levels_[0] = c.r;
    levels_[1] = c.g;
    levels_[2] = c.b;
    if (c.r * c.g * c.b <= registers_) break;
  }
}

void SixelPainter::Area(const TermGrid& grid, int& width, int& height, bool& on_cells) const {
  width = grid.cols * grid.cell_width;
  height = std::max(0, grid.rows - 1) * grid.cell_height;
  on_cells = true;
}

void SixelPainter::Align(PixelBand& band, const TermGrid& grid) const {
  band.first -= band.first % grid.cell_height;
}

void SixelPainter::Index(const std::vector<uint8_t>& rows, int first_row) {
  const int width = layout_.width;
  const size_t pixels = rows.size() / 3;
  index_.resize(pixels);
  colours_.clear();
  slot_.assign(kHashSlots, -1);
  keys_.resize(kHashSlots);
  // Exact colours while there are few enough of them.
  bool exact = true;
  for (size_t i = 0; i < pixels && exact; ++i) {
    const uint8_t* p = &rows[i * 3];
    const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    size_t h = (rgb * 2654435761u) >> 22 & (kHashSlots - 1);
    while (slot_[h] >= 0 && keys_[h] != rgb) h = (h + 1) & (kHashSlots - 1);
    if (slot_[h] < 0) {
      if (colours_.size() == size_t(registers_)) {
        exact = false;
        break;
      }
      slot_[h] = int(colours_.size());
      keys_[h] = rgb;
      colours_.push_back(rgb);
    }
    index_[i] = uint8_t(slot_[h]);
  }
  if (exact) return;
  // The cube, dithered where each pixel lies on the picture, so an unchanged area sent
  // again looks as it did.
  colours_.clear();
  for (int r = 0; r < levels_[0]; ++r)
    for (int g = 0; g < levels_[1]; ++g)
      for (int b = 0; b < levels_[2]; ++b) colours_.push_back(LevelColour(levels_, r, g, b));
  for (size_t i = 0; i < pixels; ++i) {
    const int x = int(i % size_t(width)), y = first_row + int(i / size_t(width));
    const int t = kBayer[y & 7][x & 7];
    const uint8_t* p = &rows[i * 3];
    index_[i] = uint8_t((Level(p[0], levels_[0], t) * levels_[1] + Level(p[1], levels_[1], t)) * levels_[2] +
                        Level(p[2], levels_[2], t));
  }
}

void SixelPainter::Paint(const PixelBand& band, const std::vector<uint8_t>& rows, const TermGrid& grid,
                         std::string& out) {
  const int width = layout_.width, height = band.end - band.first;
  Index(rows, band.first);
  const int top = layout_.top + band.first;
  AppendCursorTo(out, top / grid.cell_height, layout_.left / grid.cell_width);
  // Square pixels, and what a sixel leaves unset keeps what is under it.
  out += "\x1bP9;1;0q\"1;1;";
  AppendDecimal(out, uint32_t(width));
  out += ';';
  AppendDecimal(out, uint32_t(height));
  // Only the registers the pixels use.
  std::vector<bool> used(colours_.size(), false);
  for (uint8_t i : index_) used[i] = true;
  for (size_t c = 0; c < colours_.size(); ++c) {
    if (!used[c]) continue;
    out += '#';
    AppendDecimal(out, uint32_t(c));
    out += ";2;";
    AppendDecimal(out, Percent(colours_[c] >> 16));
    out += ';';
    AppendDecimal(out, Percent((colours_[c] >> 8) & 0xFF));
    out += ';';
    AppendDecimal(out, Percent(colours_[c] & 0xFF));
  }
  masks_.assign(size_t(kRegisters) * size_t(width), 0);
  std::vector<int> present;
  std::vector<int> last(kRegisters, -1);  // the last column each register sets
  for (int strip = 0; strip < height; strip += 6) {
    const int lines = std::min(6, height - strip);
    present.clear();
    for (int r = 0; r < lines; ++r) {
      const uint8_t* line = index_.data() + size_t(strip + r) * size_t(width);
      for (int x = 0; x < width; ++x) {
        const int c = line[x];
        uint8_t* mask = masks_.data() + size_t(c) * size_t(width);
        if (last[c] < 0) present.push_back(c);
        mask[x] |= uint8_t(1 << r);
        last[c] = std::max(last[c], x);
      }
    }
    for (size_t k = 0; k < present.size(); ++k) {
      const int c = present[k];
      uint8_t* mask = masks_.data() + size_t(c) * size_t(width);
      out += '#';
      AppendDecimal(out, uint32_t(c));
      int x = 0;
      while (x <= last[c]) {
        int run = 1;
        while (x + run <= last[c] && mask[x + run] == mask[x]) ++run;
        AppendRun(out, mask[x], run);
        x += run;
      }
      std::memset(mask, 0, size_t(last[c]) + 1);
      last[c] = -1;
      if (k + 1 < present.size()) out += '$';  // back to the strip's start for the next colour
    }
    if (strip + 6 < height) out += '-';
  }
  out += "\x1b\\";
}

}  // namespace flicrun
