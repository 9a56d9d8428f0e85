// Sixel: the picture as columns of six pixels, one character each, a colour at a time.
//
// Colours are the terminal's colour registers, defined in each picture sent, so that the
// terminals that give every picture its own registers (xterm by default) and those that
// share them show the same. A picture of no more colours than there are registers (every
// 8-bit mode on a terminal of 256: the DAC's colours) keeps them exactly, each a register.
// More colours (the direct colour modes) go through a fixed cube, 6 x 7 x 6 colours with
// 256 registers (fewer with fewer), with an ordered dither, which keeps unchanged areas
// unchanged from frame to frame.
//
// Only the band of changed lines is sent, from the top of the cell row it starts in (a
// sixel picture starts at the cursor's cell). The picture is kept off the last row: a
// sixel picture that reaches the bottom of the screen scrolls it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/term/term_pixels.h"

namespace flicrun {

class SixelPainter : public PixelPainter {
 public:
  // `registers`: the colour registers the terminal has (8 to 256 are used); the picture at
  // most `max_width` x `max_height`.
  explicit SixelPainter(int registers = kRegisters, int max_width = kMaxSize, int max_height = kMaxSize);
  void Remove(std::string&) override { Forget(); }  // the screen's clear removes sixels

  // The registers of the terminals that take pictures today.
  static constexpr int kRegisters = 256;
  // xterm's largest picture unless told otherwise; it shows nothing of a larger one.
  static constexpr int kMaxSize = 1000;

 protected:
  void Area(const TermGrid& grid, int& width, int& height, bool& on_cells) const override;
  void MaxSize(int& width, int& height) const override {
    width = max_width_;
    height = max_height_;
  }
  void Align(PixelBand& band, const TermGrid& grid) const override;
  void Paint(const PixelBand& band, const std::vector<uint8_t>& rows, const TermGrid& grid,
             std::string& out) override;

 private:
  // Each pixel of `rows` as a register; the registers' colours in `colours_`.
  void Index(const std::vector<uint8_t>& rows, int first_row);

  int registers_;
  int max_width_, max_height_;
  int levels_[3];                  // of the cube's red, green and blue
  std::vector<uint8_t> index_;    // a register a pixel
  std::vector<uint32_t> colours_;  // 0xRRGGBB of each register used
  std::vector<uint8_t> masks_;     // for each register, one sixel a column
  std::vector<int> slot_;          // hash table: colour -> register
  std::vector<uint32_t> keys_;
};

}  // namespace flicrun
