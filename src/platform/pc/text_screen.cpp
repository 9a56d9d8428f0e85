/*
 * Turns a stream of bytes into character cells and cursor moves; line feeds, tabs past the edge
 * and full rows all advance through NewLine, which alone scrolls.
 */
#include "platform/pc/text_screen.h"

#include <cstring>

namespace flicrun {

void TextScreen::Clear() {
  cells_.fill(' ');
  row_ = 0;
  column_ = 0;
}

void TextScreen::NewLine() {
  column_ = 0;
  if (row_ + 1 < kRows) {
    ++row_;
    return;
  }
  // Source and destination overlap, hence memmove; row_ stays on the last row.
  std::memmove(cells_.data(), cells_.data() + kColumns, size_t(kColumns * (kRows - 1)));
  std::memset(cells_.data() + kColumns * (kRows - 1), ' ', kColumns);
}

void TextScreen::Write(std::string_view text) {
  for (char ch : text) {
    const uint8_t c = uint8_t(ch);
    switch (c) {
      case '\n':
        NewLine();
        break;
      case '\r':
        column_ = 0;
        break;
      case '\b':
        if (column_ > 0) --column_;
        break;
      case '\t':
        // Cells passed over keep their contents; column 5 goes to 8, column 72 to 80, which wraps.
        column_ = (column_ / 8 + 1) * 8;
        if (column_ >= kColumns) NewLine();
        break;
      case 7:
        break;
      default:
        cells_[size_t(row_ * kColumns + column_)] = c;
        // As the BIOS does it: the cursor leaves the last column at once.
        if (++column_ == kColumns) NewLine();
        break;
    }
  }
}

}  // namespace flicrun
