#include "platform/sdl/sdl_console.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/headless/headless_console.h"
#include "platform/host/host_clock.h"
#include "platform/host/signals.h"
#include "platform/sdl/sdl_keys.h"
#include "platform/sdl/sdl_window_manager.h"

namespace flicrun {
namespace {

// Whatever size the window has (made, resized, maximised, full screen), the picture fills
// as much of it as its shape allows, centred on black.
SDL_Rect PictureRect(uint16_t width, uint16_t height, int out_w, int out_h) {
  const PictureArea area = PlacePicture(width, height, out_w, out_h);
  return SDL_Rect{area.x, area.y, area.width, area.height};
}

}  // namespace

std::unique_ptr<SdlConsole> SdlConsole::Open(const PcDisplay& display, const std::string& title) {
  // Only where a desktop session says where its display is: anywhere else SDL would only
  // fail, after its window-system libraries have complained on the terminal.
  std::string drivers;
  if (const char* x = std::getenv("DISPLAY"); x && *x) drivers = "x11";
  if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w)
    drivers += drivers.empty() ? "wayland" : ",wayland";
  if (drivers.empty()) return nullptr;
  auto sdl = std::make_unique<SdlLibrary>();
  if (!sdl->Load()) return nullptr;
  sdl->SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  // The break key and the ending signals are the program's own; SDL must not take them.
  sdl->SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl->SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  // The software renderer draws into the window's own memory (shared with the X server),
  // not into yet another texture.
  sdl->SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (sdl->SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
  // Only a desktop: a console framebuffer driver would take over the whole screen of a
  // machine whose user is looking at a terminal (SDL_VIDEODRIVER could ask for one).
  const char* driver = sdl->SDL_GetCurrentVideoDriver();
  if (!driver || (std::strcmp(driver, "x11") != 0 && std::strcmp(driver, "wayland") != 0)) {
    sdl->SDL_Quit();
    return nullptr;
  }
  return std::unique_ptr<SdlConsole>(new SdlConsole(std::move(sdl), display, title));
}

SdlConsole::SdlConsole(std::unique_ptr<SdlLibrary> sdl, const PcDisplay& display,
                       std::string title)
    : sdl_(std::move(sdl)), display_(display), title_(std::move(title)) {
  seen_serial_ = display_.ModeSerial();
  SDL_DisplayMode mode{};
  if (sdl_->SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0)
    present_interval_us_ = 1000000 / uint64_t(mode.refresh_rate);
}

SdlConsole::~SdlConsole() {
  CloseWindow();
  sdl_->SDL_Quit();
}

void SdlConsole::OpenWindow() {
  SDL_Rect desktop{0, 0, 640, 480};
  if (sdl_->SDL_GetDisplayUsableBounds(0, &desktop) != 0) desktop = SDL_Rect{0, 0, 640, 480};
  size_ = FitWindow(display_.Width(), display_.Height(), desktop.w, desktop.h);
  if (!window_) {
    // Made hidden and shown once its way of drawing is settled: trying a renderer on a
    // window made without what that renderer needs would make SDL destroy the window and
    // make another, which the user sees flash.
    CreateWindowAndRenderer();
    if (!window_) return;  // no picture then, but play goes on
    sdl_->SDL_ShowWindow(window_);
  } else if (!(sdl_->SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) && !own_full_screen_) {
    // Another graphics mode in the same play: the window takes the new screen's size.
    sdl_->SDL_SetWindowSize(window_, size_.width, size_.height);
    sdl_->SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
  close_sent_ = false;
}

int SdlConsole::OpenGlDriver() {
  const int count = sdl_->SDL_GetNumRenderDrivers();
  for (int i = 0; i < count; ++i) {
    SDL_RendererInfo info{};
    if (sdl_->SDL_GetRenderDriverInfo(i, &info) == 0 && info.name &&
        std::strcmp(info.name, "opengl") == 0)
      return i;
  }
  return -1;
}

void SdlConsole::CreateWindowAndRenderer() {
  constexpr uint32_t kFlags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
  auto create = [&](uint32_t flags) {
    return sdl_->SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  size_.width, size_.height, kFlags | flags);
  };
  // OpenGL, by that driver alone (the others would make the window again with their own
  // settings), when a GPU draws it. OpenGL drawn by the processor (a virtual X server, a
  // machine without a GPU driver) costs several times what drawing into the window's own
  // memory costs: then that, in the same window.
  if (const int gl = OpenGlDriver(); gl >= 0) {
    window_ = create(SDL_WINDOW_OPENGL);
    if (window_) {
      SDL_Renderer* renderer = sdl_->SDL_CreateRenderer(window_, gl, 0);
      if (renderer && !RasterizesInSoftware(renderer)) {
        renderer_ = renderer;
        return;
      }
      if (renderer) sdl_->SDL_DestroyRenderer(renderer);
    }
  }
  // No OpenGL at all: SDL gave up before it made any window.
  if (!window_) window_ = create(0);
  if (!window_) return;
  SDL_Surface* surface = sdl_->SDL_GetWindowSurface(window_);
  if (surface && surface->format && surface->format->format == SDL_PIXELFORMAT_RGB888 &&
      !SDL_MUSTLOCK(surface)) {
    draw_on_surface_ = true;
    return;
  }
  renderer_ = sdl_->SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
}

void SdlConsole::ToggleFullScreen() {
  if (!window_) return;
  const bool full = (sdl_->SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  if (own_full_screen_) {
    // Back to where and how large the window was.
    sdl_->SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
    sdl_->SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    own_full_screen_ = false;
  } else if (!full && OnX11WithoutWindowManager(*sdl_, window_)) {
    // No window manager to grant full screen: the window covers the screen by itself, as
    // one would make it, and SDL keeps knowing its true size.
    SDL_Rect bounds{};
    const int index = sdl_->SDL_GetWindowDisplayIndex(window_);
    if (index < 0 || sdl_->SDL_GetDisplayBounds(index, &bounds) != 0) return;
    sdl_->SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
    sdl_->SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
    sdl_->SDL_SetWindowPosition(window_, bounds.x, bounds.y);
    sdl_->SDL_SetWindowSize(window_, bounds.w, bounds.h);
    own_full_screen_ = true;
  } else {
    sdl_->SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }
  dirty_ = true;
  redraw_all_ = true;
}

bool SdlConsole::RasterizesInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (sdl_->SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  // The renderer has made its context current: the driver names itself.
  using GetString = const unsigned char* (*)(unsigned int);
  auto get_string = reinterpret_cast<GetString>(sdl_->SDL_GL_GetProcAddress("glGetString"));
  if (!get_string) return false;
  const unsigned char* name = get_string(0x1F01);  // GL_RENDERER
  if (!name) return false;
  std::string lower(reinterpret_cast<const char*>(name));
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* soft : {"llvmpipe", "softpipe", "software", "swrast"})
    if (lower.find(soft) != std::string::npos) return true;
  return false;
}

void SdlConsole::CloseWindow() {
  if (texture_) sdl_->SDL_DestroyTexture(texture_);
  if (renderer_) sdl_->SDL_DestroyRenderer(renderer_);
  if (window_) sdl_->SDL_DestroyWindow(window_);
  texture_ = nullptr;
  renderer_ = nullptr;
  draw_on_surface_ = false;
  painter_.Forget();
  window_ = nullptr;
  own_full_screen_ = false;
  texture_width_ = texture_height_ = 0;
  dirty_ = false;
  // Let the window system see the window go now, not at the next poll.
  SDL_Event event;
  while (sdl_->SDL_PollEvent(&event)) {
  }
}

void SdlConsole::Sync() {
  uint32_t serial = display_.ModeSerial();
  if (serial == seen_serial_) return;
  seen_serial_ = serial;
  if (display_.InTextMode()) {
    CloseWindow();
  } else {
    OpenWindow();
    dirty_ = true;
  }
}

void SdlConsole::Write(std::string_view text) {
  Sync();
  WriteFully(STDOUT_FILENO, text);
}

void SdlConsole::PumpEvents() {
  SDL_Event event;
  std::vector<uint8_t> codes;
  while (sdl_->SDL_PollEvent(&event)) {
    switch (event.type) {
      case SDL_QUIT:
        // Closing the window is Esc.
        if (!close_sent_) keys_.push_back(27);
        close_sent_ = true;
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          if (!close_sent_) keys_.push_back(27);
          close_sent_ = true;
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          if (window_) dirty_ = true;
          redraw_all_ = true;
        }
        break;
      case SDL_KEYDOWN:
        codes.clear();
        switch (MapWindowKey(event.key.keysym, codes)) {
          case WindowKey::kBreak: PressBreakKey(); break;
          case WindowKey::kKeys: keys_.insert(keys_.end(), codes.begin(), codes.end()); break;
          case WindowKey::kFullScreen:
            if (!event.key.repeat) ToggleFullScreen();
            break;
          case WindowKey::kIgnored: break;
        }
        break;
      default:
        break;
    }
  }
}

bool SdlConsole::KeyPressed() {
  if (!in_poll_) {
    // A new poll: the player has drawn a frame.
    Sync();
    if (window_) dirty_ = true;
    PresentIfDue();
  }
  PumpEvents();
  in_poll_ = !keys_.empty();
  return in_poll_;
}

uint8_t SdlConsole::ReadKey() {
  if (keys_.empty()) return 0;
  uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

bool SdlConsole::BreakPending() { return BreakKeyPressed(); }

void SdlConsole::PresentIfDue() {
  if (!dirty_ || !CanPresent()) return;
  if (MonotonicMicros() - last_present_ < present_interval_us_) return;
  Present();
}

void SdlConsole::Present() {
  dirty_ = false;
  last_present_ = MonotonicMicros();
  const uint16_t width = display_.Width(), height = display_.Height();
  if (width == 0 || height == 0) return;
  if (draw_on_surface_) return PresentOnSurface();
  const bool fresh = !texture_ || texture_width_ != width || texture_height_ != height;
  if (fresh) {
    if (texture_) sdl_->SDL_DestroyTexture(texture_);
    // The renderers' own layout: the snapshot goes straight into the texture, and no
    // conversion runs on the way to the screen.
    texture_ = sdl_->SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888,
                                       SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture_) return;
    texture_width_ = width;
    texture_height_ = height;
  }
  // Only the lines that changed go into the texture; a locked band is written whole.
  display_.TakeChangedLines(bands_);
  if (fresh) bands_.assign(1, LineBand{0, height});
  if (bands_.empty() && !redraw_all_) return;
  redraw_all_ = false;
  for (const LineBand& band : bands_) {
    const SDL_Rect rect{0, band.first, width, band.count};
    void* pixels = nullptr;
    int pitch = 0;
    if (sdl_->SDL_LockTexture(texture_, &rect, &pixels, &pitch) != 0) return;
    display_.SnapshotXrgb(static_cast<uint8_t*>(pixels), size_t(pitch), band.first, band.count);
    sdl_->SDL_UnlockTexture(texture_);
  }
  int out_w = size_.width, out_h = size_.height;
  sdl_->SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
  const SDL_Rect dest = PictureRect(width, height, out_w, out_h);
  // Black bars only where the picture leaves some: clearing what the picture covers anyway
  // would double the bytes drawn.
  if (dest.x > 0 || dest.y > 0 || dest.w < out_w || dest.h < out_h) {
    sdl_->SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    sdl_->SDL_RenderClear(renderer_);
  }
  sdl_->SDL_RenderCopy(renderer_, texture_, nullptr, &dest);
  const uint64_t handed = MonotonicMicros();
  sdl_->SDL_RenderPresent(renderer_);
  window_system_us_ += MonotonicMicros() - handed;
}

// The picture drawn straight into the window's memory, and handed to the window system:
// all of the window, or only the parts drawn anew.
void SdlConsole::PresentOnSurface() {
  SDL_Surface* surface = sdl_->SDL_GetWindowSurface(window_);
  if (!surface || !surface->pixels || surface->format->format != SDL_PIXELFORMAT_RGB888) return;
  const SurfacePainter::Painted painted = painter_.Paint(display_, *surface, redraw_all_, rects_);
  if (painted == SurfacePainter::Painted::kNothing) return;
  redraw_all_ = false;
  const uint64_t handed = MonotonicMicros();
  if (painted == SurfacePainter::Painted::kWhole) {
    sdl_->SDL_UpdateWindowSurface(window_);
  } else if (!rects_.empty()) {
    sdl_->SDL_UpdateWindowSurfaceRects(window_, rects_.data(), int(rects_.size()));
  }
  window_system_us_ += MonotonicMicros() - handed;
}

void SdlConsole::Idle(uint32_t milliseconds) {
  Sync();
  PumpEvents();
  PresentIfDue();
  uint64_t now = MonotonicMicros();
  uint64_t until = IdleDeadline(milliseconds);
  if (dirty_ && CanPresent()) until = std::min(until, last_present_ + present_interval_us_);
  uint64_t sleep = until > now ? until - now : 0;
  if (sleep >= 1000) {
    // Wakes for any window event (a key, the close button) before the time is up.
    sdl_->SDL_WaitEventTimeout(nullptr, int(sleep / 1000));
  } else {
    SleepMicros(sleep);  // the last fraction of a millisecond: too short to miss an event
  }
  PumpEvents();
  PresentIfDue();
}

}  // namespace flicrun
