#include "platform/term/term_picture.h"

#include <algorithm>
#include <charconv>

namespace flicrun {
namespace {

constexpr int kSamples = 4;  // per axis and output pixel, at most

void AppendNumber(std::string& out, uint32_t value) {
  char digits[12];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, size_t(end - digits));
}

void AppendColour(std::string& out, const char* lead, uint32_t rgb) {
  out += lead;
  AppendNumber(out, rgb >> 16);
  out += ';';
  AppendNumber(out, (rgb >> 8) & 0xFF);
  out += ';';
  AppendNumber(out, rgb & 0xFF);
  out += 'm';
}

// The source positions whose mean gives output position i of n over a length of `size`.
struct Span {
  int first;
  int step;
  int count;
};

Span SpanOf(int i, int n, int size) {
  int a = int(int64_t(i) * size / n);
  int b = std::max(a + 1, int(int64_t(i + 1) * size / n));
  int width = b - a;
  int count = std::min(width, kSamples);
  return Span{a, width / count, count};
}

}  // namespace

TermLayout FitPicture(uint16_t width, uint16_t height, int term_cols, int term_rows) {
  TermLayout layout;
  if (width == 0 || height == 0 || term_cols <= 0 || term_rows <= 0) return layout;
  int64_t shape_w = width, shape_h = height;
  if (width == 320 && height == 200) shape_h = 240;
  int64_t pixel_cols = term_cols, pixel_rows = int64_t(term_rows) * 2;
  int64_t out_w, out_h;
  if (pixel_cols * shape_h <= pixel_rows * shape_w) {
    out_w = pixel_cols;
    out_h = pixel_cols * shape_h / shape_w;
  } else {
    out_h = pixel_rows;
    out_w = pixel_rows * shape_w / shape_h;
  }
  layout.rows = int(out_h / 2);
  layout.cols = int(out_w);
  if (layout.rows <= 0 || layout.cols <= 0) return TermLayout{};
  layout.left = (term_cols - layout.cols) / 2;
  layout.top = (term_rows - layout.rows) / 2;
  return layout;
}

void ScalePicture(const Picture& picture, const TermLayout& layout, std::vector<uint32_t>& out) {
  const int out_w = layout.cols, out_h = layout.rows * 2;
  out.assign(size_t(out_w) * size_t(out_h), 0);
  const int w = picture.width, h = picture.height;
  if (w == 0 || h == 0 || out_w == 0 || picture.rgb.size() < size_t(w) * h * 3) return;
  std::vector<Span> columns(static_cast<size_t>(out_w));
  for (int x = 0; x < out_w; ++x) columns[size_t(x)] = SpanOf(x, out_w, w);
  const uint8_t* rgb = picture.rgb.data();
  for (int y = 0; y < out_h; ++y) {
    Span rows = SpanOf(y, out_h, h);
    for (int x = 0; x < out_w; ++x) {
      const Span& cols = columns[size_t(x)];
      uint32_t r = 0, g = 0, b = 0;
      for (int j = 0; j < rows.count; ++j) {
        const uint8_t* line = rgb + size_t(rows.first + j * rows.step) * size_t(w) * 3;
        for (int i = 0; i < cols.count; ++i) {
          const uint8_t* p = line + size_t(cols.first + i * cols.step) * 3;
          r += p[0];
          g += p[1];
          b += p[2];
        }
      }
      uint32_t n = uint32_t(rows.count * cols.count);
      out[size_t(y) * size_t(out_w) + size_t(x)] = (r / n) << 16 | (g / n) << 8 | (b / n);
    }
  }
}

void DrawCells(const std::vector<uint32_t>& current, std::vector<uint32_t>& shown,
               const TermLayout& layout, std::string& out) {
  const size_t cols = size_t(layout.cols);
  const bool all = shown.size() != current.size();
  int cursor_row = -1, cursor_col = -1;
  int64_t fg = -1, bg = -1;  // the colours the terminal is set to, -1 when not known
  bool drew = false;
  for (int row = 0; row < layout.rows; ++row) {
    const size_t upper = size_t(row) * 2 * cols, lower = upper + cols;
    for (size_t col = 0; col < cols; ++col) {
      uint32_t top = current[upper + col], bottom = current[lower + col];
      if (!all && shown[upper + col] == top && shown[lower + col] == bottom) continue;
      int screen_row = layout.top + row, screen_col = layout.left + int(col);
      if (screen_row != cursor_row || screen_col != cursor_col) {
        out += "\x1b[";
        AppendNumber(out, uint32_t(screen_row + 1));
        out += ';';
        AppendNumber(out, uint32_t(screen_col + 1));
        out += 'H';
      }
      if (top == bottom) {
        // One colour: a blank in the background colour, whatever the foreground is.
        if (bg != top) AppendColour(out, "\x1b[48;2;", top);
        bg = top;
        out += ' ';
      } else {
        if (fg != top) AppendColour(out, "\x1b[38;2;", top);
        if (bg != bottom) AppendColour(out, "\x1b[48;2;", bottom);
        fg = top;
        bg = bottom;
        out += "\xe2\x96\x80";  // U+2580 upper half block
      }
      cursor_row = screen_row;
      cursor_col = screen_col + 1;
      drew = true;
    }
  }
  if (drew) out += "\x1b[0m";
  shown = current;
}

}  // namespace flicrun
