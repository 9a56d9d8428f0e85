// The few SDL2 functions the window front end uses, looked up at run time in the system's
// libSDL2-2.0.so.0, so the player starts where SDL is not installed (and then shows its
// picture in the terminal, or nowhere).
#pragma once

#include <SDL.h>

struct SDL_SysWMinfo;  // SDL_syswm.h brings Xlib's macros: only where it is used

namespace flicrun {

struct SdlLibrary {
#define FLICRUN_SDL_FUNCTIONS(X)                                                         \
  X(SDL_SetHint) X(SDL_Init) X(SDL_Quit) X(SDL_GetCurrentVideoDriver)                     \
  X(SDL_GetDisplayUsableBounds) X(SDL_GetDesktopDisplayMode) X(SDL_CreateWindow)         \
  X(SDL_DestroyWindow) X(SDL_SetWindowSize) X(SDL_SetWindowPosition)                     \
  X(SDL_GetWindowBordersSize) X(SDL_CreateRenderer) X(SDL_DestroyRenderer)               \
  X(SDL_GetRendererOutputSize) X(SDL_CreateTexture) X(SDL_DestroyTexture)                \
  X(SDL_UpdateTexture) X(SDL_SetRenderDrawColor) X(SDL_RenderClear) X(SDL_RenderCopy)    \
  X(SDL_RenderPresent) X(SDL_PollEvent) X(SDL_WaitEventTimeout) X(SDL_LockTexture)       \
  X(SDL_UnlockTexture) X(SDL_GetRendererInfo) X(SDL_GL_GetProcAddress)  \
  X(SDL_GetWindowSurface) X(SDL_UpdateWindowSurface)  \
  X(SDL_UpdateWindowSurfaceRects) X(SDL_ShowWindow) X(SDL_GetNumRenderDrivers)           \
  X(SDL_GetRenderDriverInfo) X(SDL_SetWindowFullscreen) X(SDL_GetWindowFlags)            \
  X(SDL_GetWindowSize) X(SDL_GetWindowPosition)                   \
  X(SDL_GetWindowDisplayIndex) X(SDL_GetDisplayBounds)
#define FLICRUN_SDL_POINTER(name) decltype(&::name) name = nullptr;
  FLICRUN_SDL_FUNCTIONS(FLICRUN_SDL_POINTER)
#undef FLICRUN_SDL_POINTER
  SDL_bool (*SDL_GetWindowWMInfo)(SDL_Window*, SDL_SysWMinfo*) = nullptr;

  // Loads the library and every function; false (and nothing held) when any is missing.
  bool Load();
  ~SdlLibrary();

 private:
  void* handle_ = nullptr;
};

}  // namespace flicrun
