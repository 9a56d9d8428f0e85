/*
 * Reads the root window of an X display into packed RGB bytes, searches them for a marker, and
 * sends synthetic key and close events to a window. The display opened first is passed to the
 * grabbing and sending functions, and the caller closes it. The marker search needs only the
 * grabbed pixels, so it also works on a Shot filled from elsewhere.
 */
#include "support/x_screen.h"

#include <poll.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace flicrun::testing {
namespace {

// Counts the zero bits below a channel mask: 0xFF0000 gives 16. A zero mask gives 0 instead of
// looping forever.
int Shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

}  // namespace

Display* OpenDisplayWithin(std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  Display* display = nullptr;
  // The first attempt comes before the clock is checked, so even a zero limit tries once. Polling
  // no descriptors is a 50 ms sleep.
  while (!(display = XOpenDisplay(nullptr)) && std::chrono::steady_clock::now() < give_up)
    ::poll(nullptr, 0, 50);
  return display;
}

std::optional<Shot> GrabRoot(Display* d) {
  Window root = DefaultRootWindow(d);
  XWindowAttributes a{};
  XGetWindowAttributes(d, root, &a);
  XImage* image = XGetImage(d, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Shot shot;
  shot.width = a.width;
  shot.height = a.height;
  shot.rgb.resize(size_t(a.width) * size_t(a.height) * 3);
  const int rs = Shift(image->red_mask), gs = Shift(image->green_mask), bs = Shift(image->blue_mask);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      uint8_t* out = &shot.rgb[(size_t(y) * size_t(a.width) + size_t(x)) * 3];
      // Channels are shifted down but not widened to 8 bits, so FindMarker's 255 needs a mask of
      // eight bits.
      out[0] = uint8_t((p & image->red_mask) >> rs);
      out[1] = uint8_t((p & image->green_mask) >> gs);
      out[2] = uint8_t((p & image->blue_mask) >> bs);
    }
  XDestroyImage(image);
  return shot;
}

std::optional<std::pair<int, int>> FindMarker(const Shot& shot) {
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* p = shot.At(x, y);
      if (p[0] == 255 && p[1] == 0 && p[2] == 0) return std::make_pair(x, y);
    }
  return std::nullopt;
}

void SendKey(Display* display, Window window, KeySym keysym, int type, unsigned state) {
  XEvent event{};
  event.xkey.type = type;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.display = display;
  event.xkey.same_screen = True;
  event.xkey.state = state;
  event.xkey.keycode = XKeysymToKeycode(display, keysym);
  XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  // Xlib buffers requests; without the flush the event could wait here while the caller watches
  // for its effect.
  XFlush(display);
}

void SendClose(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty mask the event goes to the client that created the window, whatever events it
  // selected.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace flicrun::testing
