/*
 * Picks a screen mode from the picture's depth and size, trying the smallest screen that holds it
 * first, then works out where its top left corner goes. A mode that is set returns to the caller
 * with the geometry in run.screen; when none can be set, the run ends with a message. Centring
 * reads that geometry, so the mode has to be chosen before it.
 */
#include "display/mode_choice.h"

#include <string>

#include "display/vesa.h"
#include "display/vga.h"
#include "run/messages.h"

namespace flicrun {
namespace {

constexpr char kTrueColourFailed[] = "Can't set truecolor graphics mode.";
constexpr char kHiColourFailed[] = "Can't set hicolor graphics mode.";
constexpr char kOneBitFailed[] = "Can't set black & white graphics mode.";
constexpr char kSvgaNotStarted[] = "Can't start SVGA graphics mode.";
constexpr char kSvgaFailed[] = "Can't set SVGA graphics mode.";
constexpr char kNoModeFits[] = "Can't start correct graphics mode.";

// No graphics mode has been set yet: the line goes to the text screen as it is.
[[noreturn]] void EndWithLine(Run& run, std::string_view text) {
  WriteLine(run, text);
  run.platform.Halt(0);
}

// Comes before each SetVesaMode, which fills in only the bytes per pixel and per line. A failed
// try leaves these values standing until the next call overwrites them.
void UseVesaScreen(Run& run, uint16_t width, uint16_t height) {
  run.screen.UseVesa = 1;
  run.screen.ScreenWidth = width;
  run.screen.ScreenHeight = height;
}

}  // namespace

void ChooseScreenMode(Run& run) {
  const uint16_t w = run.header.Width, h = run.header.Height, d = run.header.Depth;
  const bool true_colour = d == 24;
  // Depth 15 with a nonzero Magic is left out here and ends at the later depth check.
  const bool hi_colour = d == 16 || (d == 15 && run.header.Magic == 0);
  const bool one_bit = d == 1;
  ScreenGeometry& screen = run.screen;
  screen.UseVesa = 0;

  if (true_colour) {
    if (w <= 320 && h <= 200) {
      UseVesaScreen(run, 320, 200);
      if (SetVesaMode(run, 24, 320, 200)) return;
      UseVesaScreen(run, 640, 480);
      // SetVesaMode matches the bit count exactly, so 32-bit modes need a try of their own.
      if (SetVesaMode(run, 24, 640, 480) || SetVesaMode(run, 32, 640, 480)) return;
      FatalError(run, kTrueColourFailed);
    }
    if (w <= 640 && h <= 480) {
      UseVesaScreen(run, 640, 480);
      if (SetVesaMode(run, 24, 640, 480) || SetVesaMode(run, 32, 640, 480)) return;
      FatalError(run, kTrueColourFailed);
    }
    EndWithLine(run, "Can't start " + std::to_string(w) + "by" + std::to_string(h) + " in 24-bit.");
  }
  if (hi_colour) {
    if (w <= 640 && h <= 480) {
      UseVesaScreen(run, 640, 480);
      if (SetVesaMode(run, 15, 640, 480) || SetVesaMode(run, 16, 640, 480)) return;
      FatalError(run, kHiColourFailed);
    }
    if (w <= 800 && h <= 600) {
      UseVesaScreen(run, 800, 600);
      if (SetVesaMode(run, 15, 800, 600) || SetVesaMode(run, 16, 800, 600)) return;
      FatalError(run, kHiColourFailed);
    }
  }
  // Also stops 16-bit pictures over 800 x 600, which would otherwise fall through to the 8-bit
  // modes.
  if (d == 15 || d == 16) EndWithLine(run, kHiColourFailed);
  if (one_bit) {
    if (w <= 320 && h <= 200) {
      SetMode0Dh(run);
      screen.BytesPerPixel = 1;
      return;
    }
    if (w <= 640 && h <= 480) {
      SetMode11h(run);
      screen.BytesPerPixel = 1;
      return;
    }
    EndWithLine(run, kOneBitFailed);
  }
  if (w <= 320 && h <= 200) {
    SetMode13h(run);
    screen.BytesPerPixel = 1;
    return;
  }
  if (w <= 640 && h <= 480) {
    UseVesaScreen(run, 640, 480);
    if (SetVesaMode(run, 8, 640, 480)) return;
    EndWithLine(run, kSvgaNotStarted);
  }
  if (w <= 800 && h <= 600) {
    UseVesaScreen(run, 800, 600);
    if (SetVesaMode(run, 8, 800, 600)) return;
    FatalError(run, kSvgaFailed);
  }
  if (w <= 1024 && h <= 768) {
    UseVesaScreen(run, 1024, 768);
    if (SetVesaMode(run, 8, 1024, 768)) return;
    FatalError(run, kSvgaFailed);
  }
  // Nothing of a picture this large could be shown: end here rather than play blind.
  EndWithLine(run, kNoModeFits);
}

// OriginX is in bytes, OriginY in lines: 320 wide on a 640 screen at 3 bytes per pixel gives 3 *
// (320 - 160) = 480. A picture that fills or exceeds the screen keeps 0, so the unsigned
// subtraction cannot wrap.
void CentrePicture(Run& run) {
  ScreenGeometry& s = run.screen;
  const uint16_t w = run.header.Width, h = run.header.Height;
  s.OriginX = 0;
  // ScreenWidth counts bytes here, eight pixels each, so w / 16 is half the picture's line.
  if (run.header.Depth == 1 && uint16_t(w / 8) < s.ScreenWidth)
    s.OriginX = uint16_t(s.BytesPerPixel * uint16_t(s.ScreenWidth / 2 - w / 16));
  else if (w < s.ScreenWidth)
    s.OriginX = uint16_t(s.BytesPerPixel * uint16_t(s.ScreenWidth / 2 - w / 2));
  s.OriginY = 0;
  if (h < s.ScreenHeight) s.OriginY = uint16_t(s.ScreenHeight / 2 - h / 2);
}

}  // namespace flicrun
