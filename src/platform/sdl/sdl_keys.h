// Window keys as the PC keyboard gives them.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace flicrun {

enum class WindowKey { kIgnored, kKeys, kBreak, kFullScreen };

// What a key press in the window gives the player: digits (top row and keypad) as
// themselves, Esc as 27, the extended keys as 0 and their scan code; Ctrl-C and Ctrl-Break
// are the break key; F11 and Alt+Enter toggle full screen, for the window alone; every
// other key gives nothing.
WindowKey MapWindowKey(const SDL_Keysym& key, std::vector<uint8_t>& out);

}  // namespace flicrun
