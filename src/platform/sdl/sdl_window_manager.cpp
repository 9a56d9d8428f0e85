/*
 * Asks SDL for the window's X display, borrows three functions from the Xlib already in the
 * process, and reads one root window property to decide.
 */
#include "platform/sdl/sdl_window_manager.h"

#include <dlfcn.h>

// Last: Xlib's macros (None, Bool, Status...) stay in this file.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace flicrun {

bool OnX11WithoutWindowManager(SdlLibrary& sdl, SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL checks this version before it fills the struct, so it must be set first.
  SDL_VERSION(&info.version);
  if (!window || !sdl.SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  // The X library SDL has loaded already; nothing is loaded for this alone.
  void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!x11) return false;
  auto intern = reinterpret_cast<decltype(&XInternAtom)>(::dlsym(x11, "XInternAtom"));
  auto get_property = reinterpret_cast<decltype(&XGetWindowProperty)>(::dlsym(x11, "XGetWindowProperty"));
  auto release = reinterpret_cast<decltype(&XFree)>(::dlsym(x11, "XFree"));
  bool without = false;
  if (intern && get_property && release) {
    Display* display = info.info.x11.display;
    // From here only a readable property turns the answer to false; a missing Xlib function leaves
    // it false.
    without = true;
    // True here means the atom is looked up, not created: None says no client has ever named it.
    const Atom check = intern(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check != None) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      // An absent property also returns Success, but with format 0 and count 0, so the answer
      // stays true.
      if (get_property(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                       &format, &count, &after, &data) == Success &&
          data && format == 32 && count == 1)
        without = false;
      if (data) release(data);
    }
  }
  ::dlclose(x11);
  return without;
}

}  // namespace flicrun
