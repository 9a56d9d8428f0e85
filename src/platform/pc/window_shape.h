// The shape the emulated screen is shown at, worked out once for every front end that
// shows it on a screen of today: the SDL window, the Windows window, the web page's canvas
// and the terminal's cells.
//
// A monitor of the time showed every mode across the same 4:3 tube: 320 x 200 (modes 0Dh,
// 13h and the VESA ones of that size) with pixels taller than wide, every other mode with
// square pixels. The window is made at the largest whole multiple of that shape that fits
// the desktop, so each pixel is shown as a block of whole display pixels; once the user
// has resized it (or put it in full screen) the picture fills as much of it as the shape
// allows, centred on black.
#pragma once

#include <cstdint>

namespace flicrun {

// The lines a `width` x `height` screen is shown at, at its own width: 240 for 320 x 200,
// else `height`.
int ShapeHeight(uint16_t width, uint16_t height);

// The size of the window for a screen of `width` x `height` on a desktop of the given
// usable size: the largest whole multiple of the screen's shape that fits, at least one.
// All zero (scale 1) for a screen of no size.
struct WindowSize {
  int width = 0;
  int height = 0;
  int scale = 1;
};
WindowSize FitWindow(uint16_t width, uint16_t height, int desktop_width, int desktop_height);

// Where the picture of a `width` x `height` screen lies in an area of `area_width` x
// `area_height` pixels: the largest rectangle of the screen's shape that fits, centred.
// At the size FitWindow gives, this is the whole window. All zero for a screen of no size.
struct PictureArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PictureArea&) const = default;
};
PictureArea PlacePicture(uint16_t width, uint16_t height, int area_width, int area_height);

}  // namespace flicrun
