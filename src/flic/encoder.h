// The encoder behind `flicpack encode`: full pictures in, one at a time, the smallest flic
// that the player shows as exactly those pictures out.
//
// Pictures are added in display order at one delay; a picture equal to the one before it
// becomes an empty frame (a frame header and no chunk), so a longer hold costs 16 bytes a
// frame. Each other picture is written as the smallest chunk that the player's screen for
// the animation takes (FrameCoder), and a palette chunk only with the colours that show
// otherwise through the 6-bit DAC (the first one: those that are not black). Finish() adds
// the ring frame (the change from the last picture and palette back to the first) and
// returns the whole file. Only the first picture, the one before and the output are held,
// so the memory does not grow with the pictures added.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "flic/chunks.h"
#include "flic/frame_coder.h"

namespace flicrun::encode {

struct EncodeSettings {
  bool fli = false;       // FLI (magic AF11h, speed in 1/70 s, at most 320 x 200) or FLC
  uint16_t width = 0;
  uint16_t height = 0;
  // 8: indexed; 16: direct colour in 15-bit words (5-5-5, little-endian); 24: true colour,
  // three bytes a pixel in the order the screen holds them (blue, green, red).
  uint16_t depth = 8;
  // The header's speed. FLI: the nearest 1/70 s that is not 0 (NearestFliSpeed), so a delay
  // of a speed's own wait (FliSpeedMs) writes that speed.
  uint32_t delay_ms = 100;
};

class FlicEncoder {
 public:
  // Throws std::invalid_argument for settings the player cannot show (a size beyond its
  // screens for the depth, FLI larger than 320 x 200, a depth other than 8, 16 or 24).
  explicit FlicEncoder(const EncodeSettings& settings);

  // picture: RowBytes(width, depth) x height bytes. palette: the colours for this picture
  // (depth 8 only; 8-bit components, shown through the 6-bit DAC as component / 4).
  // Throws std::invalid_argument on a picture of the wrong size or past 65535 frames.
  void Add(std::span<const uint8_t> picture, const Palette& palette = {});
  // The same, when the caller knows where the picture changed: outside `changed` it equals
  // the picture added before (an empty area: equal everywhere). Only that area is compared
  // and kept, so a small change to a large picture costs what it covers; the file is the
  // one Add() above writes. (A difference outside the area would be lost.) The first
  // picture is taken whole whatever the area says.
  // With `wait` false the frame is one the player shows without waiting (magic 0xF1FE): it
  // lasts no time, and the wait after the next frame is measured from the one before it.
  // The ring frame, which shows the first picture again, waits as the first frame does.
  void Add(std::span<const uint8_t> picture, const Palette& palette, const PictureArea& changed,
           bool wait = true);
  // Direct colour (depth 16 or 24) from red, green, blue bytes, width x height x 3: the
  // encoder turns the area that changed into the layout the screen holds (5-5-5 words,
  // each component rounded to the nearest of 31 steps, or blue, green, red) and adds the
  // picture as Add() does. The first picture is taken whole.
  void AddRgb(std::span<const uint8_t> rgb, const PictureArea& changed, bool wait = true);

  uint32_t Frames() const { return frames_; }

  // The whole file: header, the frames added, the ring frame.
  std::vector<uint8_t> Finish();

 private:
  std::vector<uint8_t> EncodeFrame(std::span<const uint8_t> previous, const Palette* previous_palette,
                                   std::span<const uint8_t> current, const Palette& palette,
                                   bool first, const PictureArea& changed);

  EncodeSettings settings_;
  FrameCoder coder_;
  uint32_t picture_bytes_ = 0;
  uint32_t frames_ = 0;
  std::vector<uint8_t> first_picture_;
  Palette first_palette_{};
  std::vector<uint8_t> previous_picture_;
  Palette previous_palette_{};
  std::vector<uint8_t> screen_picture_;  // AddRgb's pictures in the screen's layout
  std::vector<uint8_t> body_;            // the frames after the header
  uint32_t second_frame_offset_ = 0;     // from the file's start
  bool first_waits_ = true;
};

}  // namespace flicrun::encode
