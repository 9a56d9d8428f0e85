// The screen of an X display as RGB pixels, for the tests that find a player's picture on a
// virtual X server, and the keys and close requests they send its window. Xlib stays out
// of this header: its macros (None, Status, Bool...) clash with much that tests include
// before it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

struct _XDisplay;

namespace flicrun::testing {

struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top first
  const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// The display DISPLAY names. A busy server can refuse a connection for a moment (seen
// while the players of the test before were still being let go), so the connection is
// retried until `limit` has passed; null when it never opened.
_XDisplay* OpenDisplayWithin(std::chrono::milliseconds limit);

// The whole root window, or nothing when the server gives no image.
std::optional<Shot> GrabRoot(_XDisplay* display);

// The first pixel of pure red, row by row: the marker the tests' pictures carry at their
// top left corner.
std::optional<std::pair<int, int>> FindMarker(const Shot& shot);

// Sends `window` a key event (KeyPress or KeyRelease) of the key `keysym` with the
// modifiers `state` held, straight to it as a focused window would get it. Window and
// KeySym are both unsigned long to Xlib.
void SendKey(_XDisplay* display, unsigned long window, unsigned long keysym, int type, unsigned state = 0);

// What a window manager sends `window` when its close button is pressed.
void SendClose(_XDisplay* display, unsigned long window);

}  // namespace flicrun::testing
