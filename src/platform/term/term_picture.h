// The emulated screen as terminal cells: each cell an upper-half block whose foreground is
// the upper pixel and whose background is the lower one, in 24-bit colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/pc_display.h"

namespace flicrun {

// Where the picture lies on the terminal, in cells (0-based), two pixel rows a cell.
struct TermLayout {
  int cols = 0;
  int rows = 0;
  int left = 0;
  int top = 0;
  bool operator==(const TermLayout&) const = default;
};

// The largest picture of the screen's shape that fits a terminal of `term_cols` x
// `term_rows` cells, centred. Cells are taken as twice as high as wide, so a half-block is
// square; 320 x 200 screens are shown at 4:3, as a monitor shows them.
TermLayout FitPicture(uint16_t width, uint16_t height, int term_cols, int term_rows);

// The picture scaled to the layout: cols x (2 x rows) colours as 0xRRGGBB, each the mean of
// a few samples of the screen area it covers.
void ScalePicture(const Picture& picture, const TermLayout& layout, std::vector<uint32_t>& out);

// Appends to `out` what redraws every cell whose colours differ in `current` from
// `shown` (every cell when `shown` is of another size), then makes `shown` the current.
void DrawCells(const std::vector<uint32_t>& current, std::vector<uint32_t>& shown,
               const TermLayout& layout, std::string& out);

}  // namespace flicrun
