// The window front end: the emulated screen in a window, made at the largest whole multiple
// of the screen that fits the desktop (320 x 200 screens at 4:3, as a monitor shows them)
// and rescaled at that shape when the user resizes it, maximises it or puts it in full
// screen (F11, Alt+Enter); and the keys pressed in it. The window is open while the
// display is in a graphics mode; messages go to standard output.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/pc/pc_display.h"
#include "platform/pc/watched_video.h"
#include "platform/pc/window_shape.h"
#include "platform/sdl/sdl_library.h"
#include "platform/sdl/sdl_surface.h"

namespace flicrun {

class SdlConsole : public Console, public ModeObserver {
 public:
  // nullptr when SDL is not installed or no desktop display can be opened.
  static std::unique_ptr<SdlConsole> Open(const PcDisplay& display, const std::string& title);
  ~SdlConsole() override;

  void Write(std::string_view text) override;
  bool KeyPressed() override;
  uint8_t ReadKey() override;
  bool BreakPending() override;
  void Idle(uint32_t milliseconds) override;
  void ModeSet() override { Sync(); }

  // For tests: whether the window is open now.
  bool WindowOpen() const { return window_ != nullptr; }
  // For benchmarks: microseconds spent handing pictures to the window system (and waiting
  // for it to take them), all pictures so far.
  uint64_t WindowSystemMicros() const { return window_system_us_; }

 private:
  SdlConsole(std::unique_ptr<SdlLibrary> sdl, const PcDisplay& display, std::string title);

  void Sync();  // opens, resizes and closes the window as the display changes mode
  void OpenWindow();
  void CreateWindowAndRenderer();
  int OpenGlDriver();  // the index of SDL's OpenGL renderer, or -1
  void ToggleFullScreen();
  bool RasterizesInSoftware(SDL_Renderer* renderer);
  void CloseWindow();
  void PumpEvents();
  void PresentIfDue();
  void Present();
  void PresentOnSurface();
  bool CanPresent() const { return renderer_ || draw_on_surface_; }

  std::unique_ptr<SdlLibrary> sdl_;
  const PcDisplay& display_;
  std::string title_;
  uint64_t present_interval_us_ = 1000000 / 60;

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  bool draw_on_surface_ = false;     // no renderer: the picture goes into the window's memory
  SurfacePainter painter_;           // ... and what draws it there
  bool redraw_all_ = true;           // the window system asked for the whole picture
  std::vector<SDL_Rect> rects_;      // the bands of window rows drawn this time
  std::vector<LineBand> bands_;      // the picture lines changed since the last picture
  uint64_t window_system_us_ = 0;
  uint16_t texture_width_ = 0, texture_height_ = 0;
  WindowSize size_;
  bool own_full_screen_ = false;     // covering the screen by itself, where no window manager is
  SDL_Rect windowed_{};              // ... and where the window was before

  uint32_t seen_serial_ = 0;
  bool dirty_ = false;
  uint64_t last_present_ = 0;
  bool close_sent_ = false;
  bool in_poll_ = false;
  std::deque<uint8_t> keys_;
};

}  // namespace flicrun
