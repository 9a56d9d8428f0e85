#include "platform/sdl/sdl_library.h"

#include <dlfcn.h>

namespace flicrun {

bool SdlLibrary::Load() {
  handle_ = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return false;
  bool complete = true;
#define FLICRUN_SDL_LOOKUP(name)                                          \
  name = reinterpret_cast<decltype(name)>(::dlsym(handle_, #name));      \
  complete = complete && name != nullptr;
  FLICRUN_SDL_FUNCTIONS(FLICRUN_SDL_LOOKUP)
#undef FLICRUN_SDL_LOOKUP
  SDL_GetWindowWMInfo = reinterpret_cast<decltype(SDL_GetWindowWMInfo)>(::dlsym(handle_, "SDL_GetWindowWMInfo"));
  complete = complete && SDL_GetWindowWMInfo != nullptr;
  if (!complete) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
  return complete;
}

SdlLibrary::~SdlLibrary() {
  // The library stays loaded: SDL may have left handlers (atexit, X11 callbacks) that point
  // into it until the process ends.
}

}  // namespace flicrun
