// What the window's desktop is run by, for what SDL leaves to a window manager.
#pragma once

#include "platform/sdl/sdl_library.h"

namespace flicrun {

// True when the window is on an X display that no window manager runs (no
// _NET_SUPPORTING_WM_CHECK on the root window). There nobody grants the full-screen state
// SDL asks for, while SDL takes its window for the screen's size from then on and draws it
// so, clipped. False on Wayland and whenever it cannot be told.
bool OnX11WithoutWindowManager(SdlLibrary& sdl, SDL_Window* window);

}  // namespace flicrun
