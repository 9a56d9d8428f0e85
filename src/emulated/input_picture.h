// A picture as the encoder's readers hand it over: composited as a viewer shows it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace flicpack {

struct InputPicture {
  uint16_t width = 0;
  uint16_t height = 0;
  std::span<const uint8_t> rgb;      // width x height x 3 bytes, red, green, blue
  // An indexed picture: a flic as the player showed it on a 256-colour screen, or a GIF
  // screen painted from one colour table:
  // one index a pixel and the palette in 8-bit components; empty otherwise.
  std::span<const uint8_t> indices;
  std::span<const uint8_t> palette;  // 768 bytes when indices are given
  // Which pixels are fully transparent where the picture came from (nothing painted them,
  // or alpha 0; the rgb shows the background there): one byte a pixel, nonzero for
  // transparent. Empty when the reader knows of none. Partly transparent pixels are blended
  // over the background and count as opaque. Readers of formats that may hold transparency
  // hand it over with every picture, so that a `partial` picture's is partial as its rgb is.
  std::span<const uint8_t> transparent;
  uint32_t delay_ms = 0;             // how long it is shown
  uint32_t frame = 0;                // its number within its file, from 1
  // When `partial`: outside this rectangle (which may be empty) it equals the picture its
  // reader handed over just before. Work per picture follows it, so that the small images
  // of an optimised GIF cost what they cover, not the whole screen.
  bool partial = false;
  uint16_t changed_x = 0, changed_y = 0, changed_width = 0, changed_height = 0;
};

// The picture its reader handed over just before, as it was: nothing in it to look at again.
inline bool Unchanged(const InputPicture& p) {
  return p.partial && (p.changed_width == 0 || p.changed_height == 0);
}

// Returns false to stop reading (the rest of the file is not read).
using PictureSink = std::function<bool(const InputPicture&)>;

// What a reader may allocate: a picture larger than this is refused before any of it is
// decoded, whatever its file declares.
struct ReadLimits {
  uint64_t max_pixels = uint64_t(1) << 26;  // 64 megapixels
  uint32_t max_pictures = 65535;
  const char* too_large = "larger than flicpack takes";  // said of a picture past max_pixels
};

// Where reading stands within the current file, 0 to 1, for the progress bar.
using ReadProgress = std::function<void(double)>;

}  // namespace flicpack
