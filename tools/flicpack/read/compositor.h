// The screen of an animation whose frames each paint a rectangle of it, as GIF and APNG
// both define it (and browsers show both): a canvas that starts transparent, each frame
// laid on it by its blend op, then disposed of by its dispose op before the next is laid,
// the whole shown over a background colour. The two formats differ only in how they name
// the ops and in what their frames' pixels are; their readers turn those into RGBA rows.
//
// The canvas is RGBA, since an APNG frame may be partly transparent and a later one is
// blended over it; the screen (RGB over the background, and which pixels are transparent)
// is kept up to date pixel by pixel as the frame and the disposal before it change the
// canvas, so that the small frames of an optimised animation cost what they cover and a
// large one is gone over once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "emulated/input_picture.h"

namespace flicpack {

// What becomes of a frame's rectangle once it has been shown, before the next frame.
enum class Dispose : uint8_t {
  kNone,        // left as it is (GIF: none and keep; APNG: none)
  kBackground,  // cleared to transparent, where the background shows (GIF: restore to
                // background; APNG: clear)
  kPrevious,    // put back as it was before the frame (both: previous)
};

// How a frame's pixels go onto the canvas.
enum class Blend : uint8_t {
  kSource,  // they replace the canvas's, alpha and all
  kOver,    // laid over them: alpha 0 leaves the canvas as it is, 255 replaces it
};

struct FrameRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

class Compositor {
 public:
  // A canvas of width x height (each 1 to 65535), all transparent, shown over
  // `background` (0xRRGGBB).
  Compositor(uint32_t width, uint32_t height, uint32_t background);

  // Starts the next frame at `rect`, which is clipped to the canvas (and may lie partly or
  // wholly outside it): the frame before is disposed of as it asked, and, where this one
  // asks to be put back afterwards, what lies under it is kept. Returns whether disposing
  // of the frame before changed a rectangle of the canvas (one of no pixels does not).
  bool Begin(const FrameRect& rect, Blend blend, Dispose dispose);
  // Row `y` of the frame begun (0 its top row), RGBA, 4 bytes a pixel from the frame's
  // left edge; rows may come in any order (a GIF's interlace). What lies outside the
  // canvas, or past the pixels given, is left out.
  void Row(uint32_t y, std::span<const uint8_t> rgba);
  // The screen once the frame is laid: its size, RGB and transparent pixels (pointing into
  // the compositor, valid until the next Begin), and after the first frame, `partial` with
  // the rectangle that the frame and the disposal before it changed (empty when neither
  // covered a pixel). Delay and number are the reader's.
  void Show(InputPicture& picture);

 private:
  void Touch(const FrameRect& r);
  void ShowPixel(size_t i);  // the screen's pixel i from the canvas's

  uint32_t width_, height_;
  uint8_t background_[3];
  std::vector<uint8_t> canvas_;       // RGBA, 4 bytes a pixel, not premultiplied
  std::vector<uint8_t> rgb_;          // the canvas over the background
  std::vector<uint8_t> transparent_;  // 1 where the canvas's alpha is 0
  std::vector<uint8_t> saved_;        // under the frame that disposes to previous, RGBA
  FrameRect frame_;                   // the frame begun, clipped
  Blend blend_ = Blend::kSource;
  Dispose dispose_ = Dispose::kNone;  // of the frame begun
  FrameRect changed_;                 // by the frame begun and the disposal before it
  bool touched_ = false;              // changed_ holds a rectangle of pixels
  bool shown_ = false;                // a frame has been shown
};

}  // namespace flicpack
