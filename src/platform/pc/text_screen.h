// The 80 x 25 colour text screen of mode 03h, for front ends that have no terminal to write
// the player's messages to (the web page, the Windows window started without a console):
// what the player writes at the cursor, kept as the characters a VGA text mode holds
// (code page 437 bytes, light grey on black), and shown when play ends.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace flicrun {

class TextScreen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  TextScreen() { Clear(); }
  // The mode set: blanks everywhere, the cursor at the top left.
  void Clear();
  // Text at the cursor. A line end returns to the first column of the next line; the cursor
  // leaves the last column for the next line at once; below the last line the screen
  // scrolls up. Carriage return, backspace and tab move the cursor as on the console; the
  // bell sounds nothing here.
  void Write(std::string_view text);

  const uint8_t* Cells() const { return cells_.data(); }  // kRows x kColumns, row by row
  uint8_t At(int row, int column) const { return cells_[size_t(row * kColumns + column)]; }
  int CursorRow() const { return row_; }
  int CursorColumn() const { return column_; }

 private:
  void NewLine();
  std::array<uint8_t, kColumns * kRows> cells_{};
  int row_ = 0;
  int column_ = 0;
};

}  // namespace flicrun
