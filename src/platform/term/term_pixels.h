// The emulated screen drawn in real pixels on a terminal that takes pictures: where the
// picture lies and at what scale, which of its lines changed since the terminal was last
// sent one, and those lines scaled. The kitty and sixel painters build on it; each turns
// the lines into its own escape sequences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/pc_display.h"

namespace flicrun {

// The terminal in cells and pixels.
struct TermGrid {
  int cols = 0;
  int rows = 0;
  int cell_width = 0;
  int cell_height = 0;
  bool operator==(const TermGrid&) const = default;
};

// Where a picture of the screen lies on the terminal, in pixels from its top left corner.
struct PixelLayout {
  int width = 0;   // the picture on the terminal
  int height = 0;
  int left = 0;
  int top = 0;
  bool operator==(const PixelLayout&) const = default;
};

// The picture of a `width` x `height` screen at the largest whole multiple of its size
// that fits `area_width` x `area_height` pixels and `max_width` x `max_height` (320 x 200
// at 4:3, as in the window), or the largest whole fraction of it when even the screen's own
// size does not fit; centred in the area, its corner on a cell's corner when `on_cells`.
PixelLayout FitPixels(uint16_t width, uint16_t height, int area_width, int area_height,
                      int cell_width, int cell_height, bool on_cells, int max_width = 1 << 30,
                      int max_height = 1 << 30);

// Scales picture lines to layout rows as the window does: row r shows line
// r * height / layout.height, column x pixel x * width / layout.width.
class PixelScaler {
 public:
  void Set(uint16_t width, uint16_t height, const PixelLayout& layout);
  // The first layout row that shows `line` (the rows of line L are
  // [FirstRow(L), FirstRow(L + 1))).
  int FirstRow(int line) const;
  int LineOf(int row) const { return int(int64_t(row) * height_ / layout_.height); }
  // Rows [first, end) of the scaled picture, 3 bytes a pixel, into `out`.
  void Rows(const Picture& picture, int first, int end, std::vector<uint8_t>& out) const;

 private:
  uint16_t width_ = 0, height_ = 0;
  PixelLayout layout_;
  std::vector<uint32_t> columns_;  // source byte offset of each column in a line
};

// What a painter is to draw: the layout rows [first, end) of the current picture, and
// whether that is all of it.
struct PixelBand {
  int first = 0;
  int end = 0;
  bool whole = false;
};

class PixelPainter {
 public:
  virtual ~PixelPainter() = default;

  // Appends to `out` what brings the terminal from the last picture drawn to `picture`:
  // nothing when no line changed, else the band of changed lines or, when the layout
  // changed or the band is as large, everything. The terminal's cursor ends anywhere.
  void Draw(const Picture& picture, const TermGrid& grid, std::string& out);
  // The terminal shows nothing of ours any longer (cleared, or on another screen): the
  // next picture is drawn whole.
  void Forget() { sent_.rgb.clear(); }
  // What removes the pictures drawn from the terminal (before the screen is left).
  virtual void Remove(std::string& out) = 0;
  const PixelLayout& Layout() const { return layout_; }

 protected:
  // Free area for the picture and whether its corner must be on a cell's corner.
  virtual void Area(const TermGrid& grid, int& width, int& height, bool& on_cells) const = 0;
  // The largest picture the terminal shows.
  virtual void MaxSize(int& width, int& height) const {
    width = height = 1 << 30;
  }
  // Where a band must start or end to be drawn (sixel bands start on a cell's top).
  virtual void Align(PixelBand&, const TermGrid&) const {}
  // Appends the escape sequences that draw `band`, its rows scaled in `rows`.
  virtual void Paint(const PixelBand& band, const std::vector<uint8_t>& rows,
                     const TermGrid& grid, std::string& out) = 0;

  PixelLayout layout_;
  PixelScaler scaler_;
  const Picture* picture_ = nullptr;  // the one being drawn, during Paint

 private:
  TermGrid grid_;
  Picture sent_;  // the picture the terminal was last sent
  std::vector<uint8_t> rows_;
};

// Appends the decimal digits of `value`.
void AppendDecimal(std::string& out, uint32_t value);
// Moves the cursor to cell (`row`, `col`), 0-based.
void AppendCursorTo(std::string& out, int row, int col);

}  // namespace flicrun
