#include "platform/term/term_picture.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "platform/pc/window_shape.h"

namespace flicrun {
namespace {

constexpr int kSamples = 4;  // per axis and output pixel, at most

void AppendNumber(std::string& out, uint32_t value) {
  char digits[12];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, size_t(end - digits));
}

// xterm's own values of the 16 basic colours.
constexpr uint32_t kBasic[16] = {
    0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
    0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};
// The first gap is 95 and the others 40, so the nearest level can't be had from one division;
// LevelTable searches instead.
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// Squared distance, enough for comparing; at most 3 * 255 * 255, so int holds it. The top byte of
// both colours must be 0.
int Distance(uint32_t a, uint32_t b) {
  int dr = int(a >> 16) - int(b >> 16);
  int dg = int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF);
  int db = int(a & 0xFF) - int(b & 0xFF);
  return dr * dr + dg * dg + db * db;
}

// The nearest of the cube's six levels for every component value, worked out once: the
// picture asks for two colours a cell, every frame.
struct LevelTable {
  uint8_t nearest[256];
  constexpr LevelTable() : nearest() {
    for (int value = 0; value < 256; ++value) {
      int best = 0;
      for (int i = 1; i < 6; ++i) {
        int d = kCubeLevels[i] - value, e = kCubeLevels[best] - value;
        // Strictly less, so a tie keeps the lower level: 115 lies 20 from both 95 and 135 and gets
        // 95.
        if ((d < 0 ? -d : d) < (e < 0 ? -e : e)) best = i;
      }
      nearest[value] = uint8_t(best);
    }
  }
};
constexpr LevelTable kLevels;

int NearestLevel(int value) { return kLevels.nearest[value]; }

// A colour as the terminal's code for it: the 24-bit value itself, or an index.
uint32_t CodeOf(uint32_t rgb, TermColours colours) {
  switch (colours) {
    case TermColours::k256: return Nearest256(rgb);
    case TermColours::k16: return Nearest16(rgb);
    default: return rgb;
  }
}

// `foreground` or not: the sequence that sets the colour of that code.
void AppendColour(std::string& out, bool foreground, uint32_t code, TermColours colours) {
  out += "\x1b[";
  if (colours == TermColours::k16) {
    // Codes 0 to 7 become 30 to 37 (background 40 to 47), codes 8 to 15 the bright 90 to 97 (100
    // to 107): foreground 9 gives 30 + 60 + 9 - 8 = 91.
    AppendNumber(out, (foreground ? 30 : 40) + (code < 8 ? code : 60 + code - 8));
  } else if (colours == TermColours::k256) {
    out += foreground ? "38;5;" : "48;5;";
    AppendNumber(out, code);
  } else {
    out += foreground ? "38;2;" : "48;2;";
    AppendNumber(out, code >> 16);
    out += ';';
    AppendNumber(out, (code >> 8) & 0xFF);
    out += ';';
    AppendNumber(out, code & 0xFF);
  }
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
  // At least one position even when enlarging, where both ends can round to the same one; this
  // keeps the division by `count` below from being by zero.
  int b = std::max(a + 1, int(int64_t(i + 1) * size / n));
  int width = b - a;
  int count = std::min(width, kSamples);
  // A size of 640 over 80 outputs gives i = 1 the range 8 to 15, sampled at 8, 10, 12 and 14. The
  // step rounds down, so samples never leave the range.
  return Span{a, width / count, count};
}

}  // namespace

TermColours ColoursOf(const char* term, const char* colorterm) {
  const std::string_view name = term ? term : "";
  // Comes first: without a usable terminal name, COLORTERM counts for nothing.
  if (name.empty() || name == "dumb") return TermColours::kNone;
  const std::string_view how = colorterm ? colorterm : "";
  if (how == "truecolor" || how == "24bit") return TermColours::kDirect;
  if (name.size() >= 7 && name.substr(name.size() - 7) == "-direct") return TermColours::kDirect;
  if (name.find("256col") != std::string_view::npos) return TermColours::k256;
  return TermColours::k16;
}

uint8_t Nearest256(uint32_t rgb) {
  const int r = NearestLevel(int(rgb >> 16)), g = NearestLevel(int((rgb >> 8) & 0xFF)),
            b = NearestLevel(int(rgb & 0xFF));
  const uint32_t cube = uint32_t(kCubeLevels[r]) << 16 | uint32_t(kCubeLevels[g]) << 8 |
                        uint32_t(kCubeLevels[b]);
  // The greys run 8, 18, ..., 238.
  const int mean = (int(rgb >> 16) + int((rgb >> 8) & 0xFF) + int(rgb & 0xFF)) / 3;
  // Adding 5 rounds to the nearest grey: a mean of 100 gives step 9, level 98. The clamp holds
  // means above 238 at the last grey.
  const int step = std::clamp((mean - 8 + 5) / 10, 0, 23);
  const uint32_t level = uint32_t(8 + 10 * step);
  const uint32_t grey = level << 16 | level << 8 | level;
  // The grey must be strictly nearer; a tie goes to the cube. 0x808080 is grey 128 exactly, index
  // 244, while the cube offers only 135.
  if (Distance(rgb, grey) < Distance(rgb, cube)) return uint8_t(232 + step);
  return uint8_t(16 + 36 * r + 6 * g + b);
}

uint8_t Nearest16(uint32_t rgb) {
  uint8_t best = 0;
  for (uint8_t i = 1; i < 16; ++i)
    if (Distance(rgb, kBasic[i]) < Distance(rgb, kBasic[best])) best = i;
  return best;
}

TermLayout FitPicture(uint16_t width, uint16_t height, int term_cols, int term_rows) {
  TermLayout layout;
  if (width == 0 || height == 0 || term_cols <= 0 || term_rows <= 0) return layout;
  // A half block is a square pixel: the terminal is an area of cols x 2 rows of them.
  const PictureArea area = PlacePicture(width, height, term_cols, term_rows * 2);
  layout.rows = area.height / 2;
  layout.cols = area.width;
  if (layout.rows <= 0 || layout.cols <= 0) return TermLayout{};
  layout.left = (term_cols - layout.cols) / 2;
  layout.top = (term_rows - layout.rows) / 2;
  return layout;
}

void ScalePicture(const Picture& picture, const TermLayout& layout, std::vector<uint32_t>& out) {
  const int out_w = layout.cols, out_h = layout.rows * 2;
  // Sized before the picture is checked, so an unusable picture comes out black at the size
  // DrawCells expects.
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
      // Between 1 and 16 samples, as each span holds 1 to kSamples positions.
      uint32_t n = uint32_t(rows.count * cols.count);
      out[size_t(y) * size_t(out_w) + size_t(x)] = (r / n) << 16 | (g / n) << 8 | (b / n);
    }
  }
}

void DrawCells(const std::vector<uint32_t>& current, std::vector<uint32_t>& shown,
               const TermLayout& layout, std::string& out, TermColours colours) {
  // The cells as the terminal shows them: a change that gives the same code is none.
  std::vector<uint32_t> coded;
  if (colours != TermColours::kDirect) {
    coded.resize(current.size());
    for (size_t i = 0; i < current.size(); ++i) coded[i] = CodeOf(current[i], colours);
  }
  const std::vector<uint32_t>& codes = colours == TermColours::kDirect ? current : coded;
  const size_t cols = size_t(layout.cols);
  // Only the size is compared here, not the layout's position.
  const bool all = shown.size() != codes.size();
  int cursor_row = -1, cursor_col = -1;
  // Wider than a code, so -1 equals none of them and the first use of each colour is sent.
  int64_t fg = -1, bg = -1;  // the colours the terminal is set to, -1 when not known
  bool drew = false;
  for (int row = 0; row < layout.rows; ++row) {
    const size_t upper = size_t(row) * 2 * cols, lower = upper + cols;
    for (size_t col = 0; col < cols; ++col) {
      uint32_t top = codes[upper + col], bottom = codes[lower + col];
      if (!all && shown[upper + col] == top && shown[lower + col] == bottom) continue;
      int screen_row = layout.top + row, screen_col = layout.left + int(col);
      // Writing a cell moves the cursor one to the right, so neighbours in a run need no move. A
      // new row gets one in every case, so nothing depends on how the terminal wraps at its edge.
      if (screen_row != cursor_row || screen_col != cursor_col) {
        out += "\x1b[";
        AppendNumber(out, uint32_t(screen_row + 1));
        out += ';';
        AppendNumber(out, uint32_t(screen_col + 1));
        out += 'H';
      }
      if (top == bottom) {
        // One colour: a blank in the background colour, whatever the foreground is.
        if (bg != top) AppendColour(out, false, top, colours);
        // `fg` stays as it was, since no foreground sequence was sent.
        bg = top;
        out += ' ';
      } else {
        if (fg != top) AppendColour(out, true, top, colours);
        if (bg != bottom) AppendColour(out, false, bottom, colours);
        fg = top;
        bg = bottom;
        out += "\xe2\x96\x80";  // U+2580 upper half block
      }
      cursor_row = screen_row;
      cursor_col = screen_col + 1;
      drew = true;
    }
  }
  // Later text must not take on the picture's colours. This is also why `fg` and `bg` start
  // unknown on each call.
  if (drew) out += "\x1b[0m";
  // Holds codes, not 24-bit colours, so it must be emptied before drawing with another `colours`.
  shown = codes;
}

}  // namespace flicrun
