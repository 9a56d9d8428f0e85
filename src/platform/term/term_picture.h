// The emulated screen as terminal cells: each cell an upper-half block whose foreground is
// the upper pixel and whose background is the lower one, in the colours the terminal has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/pc_display.h"

namespace flicrun {

// The colours a terminal can show: none (no picture at all), the 16 of the first
// terminals, xterm's 256 (a 6 x 6 x 6 cube and 24 greys above the 16), or any 24-bit one.
enum class TermColours { kNone, k16, k256, kDirect };

// What the terminal named by `term` (TERM) can show, `colorterm` (COLORTERM) saying
// whether it takes 24-bit colour. Either may be null.
TermColours ColoursOf(const char* term, const char* colorterm);

// The nearest colour to `rgb` (0xRRGGBB) among xterm's 256 cube and greys (16 to 255), and
// among the 16 basic colours (0 to 15).
uint8_t Nearest256(uint32_t rgb);
uint8_t Nearest16(uint32_t rgb);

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

// Appends to `out` what redraws every cell whose colours, as the terminal shows them,
// differ in `current` from `shown` (every cell when `shown` is of another size), then
// makes `shown` what the terminal shows now.
void DrawCells(const std::vector<uint32_t>& current, std::vector<uint32_t>& shown,
               const TermLayout& layout, std::string& out,
               TermColours colours = TermColours::kDirect);

}  // namespace flicrun
