/*
 * Keeps a terminal that shows pixels in step with the picture, painting only the span of rows that
 * changed. Draw asks the derived painter for its area and largest size, fits the picture, finds
 * the changed lines against the copy in sent_, and hands the scaled rows to Paint. layout_, grid_
 * and sent_ carry over between frames, and a change in size or placement makes every line count as
 * changed.
 */
#include "platform/term/term_pixels.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace flicrun {

void AppendDecimal(std::string& out, uint32_t value) {
  char digits[12];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, size_t(end - digits));
}

// Takes 0-based cells; the terminal counts from 1.
void AppendCursorTo(std::string& out, int row, int col) {
  out += "\x1b[";
  AppendDecimal(out, uint32_t(row + 1));
  out += ';';
  AppendDecimal(out, uint32_t(col + 1));
  out += 'H';
}

PixelLayout FitPixels(uint16_t width, uint16_t height, int area_width, int area_height,
                      int cell_width, int cell_height, bool on_cells, int max_width, int max_height) {
  PixelLayout layout;
  const int fit_w = std::min(area_width, max_width), fit_h = std::min(area_height, max_height);
  if (width == 0 || height == 0 || fit_w <= 0 || fit_h <= 0) return layout;
  const int shape_w = width, shape_h = width == 320 && height == 200 ? 240 : height;
  // Whole factors only, so all pixels come out equally large: 320 x 200, shaped as 320 x 240, in
  // 1000 x 700 gets min(3, 2) = 2, hence 640 x 480.
  int scale = std::min(fit_w / shape_w, fit_h / shape_h);
  if (scale >= 1) {
    layout.width = shape_w * scale;
    layout.height = shape_h * scale;
  } else {
    // Too large even at 1: divides by the smallest whole number that fits. 640 x 400 in 300 x 300
    // fails at 2 (320 wide) and becomes 213 x 133 at 3.
    int fraction = 2;
    while (shape_w / fraction > fit_w || shape_h / fraction > fit_h) ++fraction;
    layout.width = std::max(1, shape_w / fraction);
    layout.height = std::max(1, shape_h / fraction);
  }
  layout.left = (area_width - layout.width) / 2;
  layout.top = (area_height - layout.height) / 2;
  if (on_cells && cell_width > 0 && cell_height > 0) {
    // Moves back to a cell boundary, less than one cell left or up: a top of 110 with cells 18
    // high becomes 108.
    layout.left -= layout.left % cell_width;
    layout.top -= layout.top % cell_height;
  }
  return layout;
}

void PixelScaler::Set(uint16_t width, uint16_t height, const PixelLayout& layout) {
  width_ = width;
  height_ = height;
  layout_ = layout;
  columns_.resize(size_t(layout.width));
  // Byte offsets into a source line, worked out once for all rows.
  for (int x = 0; x < layout.width; ++x)
    columns_[size_t(x)] = uint32_t(int64_t(x) * width / layout.width) * 3;
}

int PixelScaler::FirstRow(int line) const {
  return int((int64_t(line) * layout_.height + height_ - 1) / height_);
}

void PixelScaler::Rows(const Picture& picture, int first, int end, std::vector<uint8_t>& out) const {
  const size_t row_bytes = size_t(layout_.width) * 3;
  out.resize(size_t(end - first) * row_bytes);
  const size_t line_bytes = size_t(width_) * 3;
  const bool same_width = layout_.width == width_;
  for (int row = first; row < end; ++row) {
    uint8_t* dest = out.data() + size_t(row - first) * row_bytes;
    // Only from the second row on, as the row copied must already be in `out`.
    if (row > first && LineOf(row) == LineOf(row - 1)) {
      std::memcpy(dest, dest - row_bytes, row_bytes);  // a line shown on several rows
      continue;
    }
    const uint8_t* line = picture.rgb.data() + size_t(LineOf(row)) * line_bytes;
    if (same_width) {
      std::memcpy(dest, line, row_bytes);
    } else {
      for (size_t x = 0; x < columns_.size(); ++x) std::memcpy(dest + x * 3, line + columns_[x], 3);
    }
  }
}

void PixelPainter::Draw(const Picture& picture, const TermGrid& grid, std::string& out) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgb.size() < size_t(picture.width) * picture.height * 3)
    return;
  int area_w = 0, area_h = 0;
  bool on_cells = false;
  Area(grid, area_w, area_h, on_cells);
  int max_w = 0, max_h = 0;
  MaxSize(max_w, max_h);
  const PixelLayout layout = FitPixels(picture.width, picture.height, area_w, area_h, grid.cell_width,
                                       grid.cell_height, on_cells, max_w, max_h);
  if (layout.width == 0) return;
  // Equal sizes are also what lets the memcmp below read both pictures at the same offsets.
  const bool resized = !(layout == layout_) || !(grid == grid_) || sent_.width != picture.width ||
                       sent_.height != picture.height || sent_.rgb.size() != picture.rgb.size();
  if (resized) {
    layout_ = layout;
    grid_ = grid;
    scaler_.Set(picture.width, picture.height, layout);
  }
  // The lines that differ from the picture sent last: all of them after a change of size.
  int first = 0, end = picture.height;
  if (!resized) {
    const size_t line_bytes = size_t(picture.width) * 3;
    auto same = [&](int line) {
      return std::memcmp(picture.rgb.data() + size_t(line) * line_bytes,
                         sent_.rgb.data() + size_t(line) * line_bytes, line_bytes) == 0;
    };
    while (first < end && same(first)) ++first;
    // Nothing changed, so nothing is sent.
    if (first == end) return;
    while (end > first && same(end - 1)) --end;
  }
  PixelBand band{scaler_.FirstRow(first), scaler_.FirstRow(end), false};
  Align(band, grid);
  // Whatever Align did, the band must stay within the picture's rows.
  band.first = std::max(band.first, 0);
  band.end = std::min(band.end, layout_.height);
  band.whole = band.first == 0 && band.end == layout_.height;
  // When shrinking, a changed line may have no row of its own. sent_ is left alone, so the line
  // still counts as changed next time.
  if (band.end <= band.first) return;
  scaler_.Rows(picture, band.first, band.end, rows_);
  // Lent for the length of Paint, so that a painter handed a band can still scale the whole
  // picture; cleared after, as the caller owns it.
  picture_ = &picture;
  Paint(band, rows_, grid, out);
  picture_ = nullptr;
  sent_.width = picture.width;
  sent_.height = picture.height;
  sent_.rgb = picture.rgb;
}

}  // namespace flicrun
