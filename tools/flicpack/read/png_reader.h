// PNG input (libpng): palette, grey and RGB pictures, with or without alpha, as RGB over a
// background colour; and the folders of numbered PNG frames.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "emulated/input_picture.h"
#include "palette/quantize.h"

namespace flicpack {

bool LooksLikePng(std::span<const uint8_t> bytes);

struct PngPicture {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel; what alpha lets through shows `background`
  // One byte a pixel, 1 where alpha is 0 (InputPicture::transparent); empty when none is.
  std::vector<uint8_t> transparent;
};

// RGBA pixels (4 bytes each, width x height of them, alpha as it is) over `background`, as
// the readers of still pictures hand them on.
PngPicture OverBackground(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, uint32_t background);

// Throws Failure "<name>: ..." for a damaged file or one larger than `limits`, which is
// checked from the header before anything is allocated.
PngPicture ReadPng(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
                   const ReadLimits& limits);

// The whole picture as 8-bit RGBA, 4 bytes a pixel, alpha as it is.
void DecodePngRgba(std::span<const uint8_t> bytes, const std::string& name, const ReadLimits& limits,
                   uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgba);

// A PNG as a palette: its own palette when it has one, else its first 256 pixels.
Colours ReadPngPalette(std::span<const uint8_t> bytes, const std::string& name,
                       const ReadLimits& limits = {});

// The picture files of a folder (PNG, and JPEG and BMP, by their names) in natural order
// ("frame2.png" before "frame10.png").
std::vector<std::string> PngFilesIn(const std::string& folder);

// Natural order of two names: runs of digits compare by their value.
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace flicpack
