// Pictures in memory to the smallest flic the player shows as exactly those pictures, with
// the choices `flicpack encode` makes where they need no colour reduction: a narrow 8-bit
// picture centred on the 320-wide screen, a direct-colour one padded to its screen for a
// background, the colours kept exactly in one palette (merged where the player's 6-bit
// screen shows them alike), or the pictures' own indices and palettes, or direct colour;
// one delay for the flic and each picture held as many frames as its own delay takes.
//
// What it leaves to flicpack: colour reduction (more than 256 colours into one palette,
// with or without dithering, or onto a fixed palette) and scaling.
//
// The pictures are kept until Finish(): the timing and the palette come from all of them.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulated/screen_probe.h"
#include "flic/error.h"
#include "emulated/picture_timing.h"

namespace flicpack {

struct PictureEncodeOptions {
  uint16_t width = 0, height = 0;  // of every picture
  bool indexed = false;            // pictures of indices, each with a 768-byte palette; else RGB
  uint16_t depth = 8;              // 8, 16 or 24
  bool fli = false;
  uint32_t background = 0;         // 0xRRGGBB
  bool keep_size = false;
  bool force = false;              // also pictures larger than the player shows
  uint32_t delay_ms = 0;           // nonzero: one delay for all
};

// Refusals are Failure (the options or the pictures), or UnsupportedPictures for pictures
// that would need colour reduction.
struct UnsupportedPictures : flicrun::flic::Error {
  using flicrun::flic::Error::Error;
};

class PictureEncoder {
 public:
  explicit PictureEncoder(const PictureEncodeOptions& options);
  // pixels: width x height (indexed) or x 3 (RGB); palette: 768 bytes with indices.
  void Add(std::span<const uint8_t> pixels, std::span<const uint8_t> palette, uint32_t delay_ms);
  uint32_t Pictures() const { return uint32_t(delays_.size()); }
  std::vector<uint8_t> Finish();
  // After Finish: "57 colours, exact, 100 ms a frame", as the encode summary says them.
  const std::string& Summary() const { return summary_; }
  const std::vector<std::string>& Warnings() const { return warnings_; }

 private:
  PictureEncodeOptions options_;
  std::vector<uint8_t> pictures_;  // as added, one after the other
  std::vector<uint8_t> palettes_;  // 768 bytes a picture, for indexed pictures
  std::vector<uint32_t> delays_;
  std::string summary_;
  std::vector<std::string> warnings_;
};

// The screen the player chooses for pictures of this size and depth.
ScreenInfo ScreenFor(uint16_t width, uint16_t height, uint16_t depth);
// The largest picture the player shows at a depth (8: 1024x768, 16: 800x600, 24: 640x480).
void ScreenLimit(uint16_t depth, uint16_t& width, uint16_t& height);

}  // namespace flicpack
