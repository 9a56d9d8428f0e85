// Palettes for pictures with more colours than one palette holds: libimagequant (the
// quantizer behind pngquant) builds one palette from any number of pictures, then maps each
// picture to it, with or without dithering.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "emulated/exact_colours.h"  // Key6: a colour as the player's screen shows it

namespace flicpack {

// Colours as 3 bytes each, red, green, blue; at most 256 of them.
using Colours = std::vector<uint8_t>;

class Quantizer {
 public:
  // `ignored_bits`: low bits of each component that the screen does not show (0, or 2 for
  // the player's 6-bit DAC), so that no palette entry is spent on a difference nobody sees.
  explicit Quantizer(int max_colours = 256, int ignored_bits = 0);
  ~Quantizer();
  Quantizer(const Quantizer&) = delete;
  Quantizer& operator=(const Quantizer&) = delete;

  // First pass: every picture (RGB, 3 bytes a pixel) whose colours the palette serves;
  // the pixels whose byte in `skip` is nonzero (transparent ones, which stand for no colour)
  // are left out where the screen's bits are counted (ignored_bits 2).
  void Add(std::span<const uint8_t> rgb, uint16_t width, uint16_t height, std::span<const uint8_t> skip = {});
  // The picture added last, once more (a frame that changed nothing), its skipped pixels
  // too: as Add() of it would count, at the cost of its colours rather than of its pixels.
  void Repeat();
  // At most this many colours after all (before Palette()).
  void SetMaxColours(int max_colours);
  // Colours the palette must hold as they are (a fixed palette): the palette is then
  // exactly these, in this order.
  void Fix(const Colours& colours);
  // Builds the palette from what was added; Map() may be called from then on.
  const Colours& Palette();

  // Second pass: the palette's index for every pixel.
  void Map(std::span<const uint8_t> rgb, uint16_t width, uint16_t height, bool dither,
           std::vector<uint8_t>& indices);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One picture on its own: its palette and indexes.
void QuantizePicture(std::span<const uint8_t> rgb, uint16_t width, uint16_t height, bool dither,
                     std::vector<uint8_t>& indices, Colours& palette);

}  // namespace flicpack
