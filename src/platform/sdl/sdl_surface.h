// The picture drawn by the processor straight into a window's own memory, for windows that
// have no renderer worth its cost (a virtual X server, a machine without a GPU driver,
// where OpenGL is drawn by the processor too): scaled to the nearest pixel as the renderers
// scale, black around it, in the shape of the screen.
//
// Only what changed is drawn: the lines the adapter reports changed, and of each only the
// pixels from its first change to its last, which the scaled window multiplies into many
// bytes. So that those can be found, a copy of the picture shown is kept while the picture
// is scaled; unscaled, the changed lines go straight in and nothing is kept.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pc/pc_display.h"
#include "platform/sdl/sdl_library.h"

namespace flicrun {

class SurfacePainter {
 public:
  enum class Painted { kNothing, kWhole, kRects };
  // Draws into `surface` (SDL_PIXELFORMAT_RGB888, not to be locked) what it must show of
  // the display now: everything, its black bars included, when `redraw_all` asks for it or
  // the surface, its size or the screen's is not what was last drawn on; else only what
  // changed since the last call, in `rects` (the surface's parts to hand to the window
  // system). kNothing when the surface is too small to show the picture.
  Painted Paint(const PcDisplay& display, const SDL_Surface& surface, bool redraw_all,
                std::vector<SDL_Rect>& rects);
  // The window has gone: its picture is no longer known.
  void Forget() { shown_.clear(); }

 private:
  std::vector<LineBand> bands_;      // the picture lines changed since the last picture
  std::vector<uint32_t> band_;       // a few lines of the snapshot
  std::vector<uint32_t> columns_;    // the picture column of each window column
  std::vector<uint32_t> shown_;      // the picture the window shows now, when scaled
  const SDL_Surface* shown_surface_ = nullptr;  // ... in this surface, of this layout
  int shown_width_ = 0, shown_height_ = 0, shown_out_w_ = 0, shown_out_h_ = 0;
};

}  // namespace flicrun
