/*
 * Sorts one SDL key press into break, full screen, player bytes or nothing; the first test that
 * matches decides, so break and full-screen combinations are settled before plain keys.
 */
#include "platform/sdl/sdl_keys.h"

namespace flicrun {
namespace {

// Returns 0 for a key without an extended code; no listed key yields 0.
uint8_t ExtendedCode(SDL_Scancode code) {
  switch (code) {
    case SDL_SCANCODE_UP: return 72;
    case SDL_SCANCODE_DOWN: return 80;
    case SDL_SCANCODE_LEFT: return 75;
    case SDL_SCANCODE_RIGHT: return 77;
    case SDL_SCANCODE_HOME: return 71;
    case SDL_SCANCODE_END: return 79;
    case SDL_SCANCODE_PAGEUP: return 73;
    case SDL_SCANCODE_PAGEDOWN: return 81;
    case SDL_SCANCODE_INSERT: return 82;
    case SDL_SCANCODE_DELETE: return 83;
    case SDL_SCANCODE_F12: return 134;
    default:
      // SDL numbers F1 to F10 consecutively, so F3 gives 59 + 2 = 61.
      if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F10)
        return uint8_t(59 + (code - SDL_SCANCODE_F1));
      return 0;
  }
}

int Digit(const SDL_Keysym& key) {
  // The digit the layout assigns wins over the key's position.
  if (key.sym >= SDLK_0 && key.sym <= SDLK_9) return int(key.sym - SDLK_0);
  // By position too, so the digit row works on layouts that put other signs there.
  if (key.scancode >= SDL_SCANCODE_1 && key.scancode <= SDL_SCANCODE_9)
    return 1 + int(key.scancode - SDL_SCANCODE_1);
  // SDL's scancode for 0 follows 9, so the range above does not cover it.
  if (key.scancode == SDL_SCANCODE_0) return 0;
  // The keypad gives digits whatever the Num Lock state.
  if (key.scancode >= SDL_SCANCODE_KP_1 && key.scancode <= SDL_SCANCODE_KP_9)
    return 1 + int(key.scancode - SDL_SCANCODE_KP_1);
  if (key.scancode == SDL_SCANCODE_KP_0) return 0;
  return -1;
}

}  // namespace

// Appends to `out` without clearing it, and only when returning kKeys.
WindowKey MapWindowKey(const SDL_Keysym& key, std::vector<uint8_t>& out) {
  const bool ctrl = (key.mod & KMOD_CTRL) != 0;
  if (ctrl && (key.sym == SDLK_c || key.scancode == SDL_SCANCODE_PAUSE)) return WindowKey::kBreak;
  // The window's own keys: the player never sees them.
  if (key.scancode == SDL_SCANCODE_F11 ||
      ((key.mod & KMOD_ALT) &&
       (key.scancode == SDL_SCANCODE_RETURN || key.scancode == SDL_SCANCODE_KP_ENTER)))
    return WindowKey::kFullScreen;
  if (key.scancode == SDL_SCANCODE_ESCAPE) {
    out.push_back(27);
    return WindowKey::kKeys;
  }
  // The 0 key yields digit 0, so only a negative result means no digit.
  if (int digit = Digit(key); digit >= 0) {
    out.push_back(uint8_t('0' + digit));
    return WindowKey::kKeys;
  }
  if (uint8_t code = ExtendedCode(key.scancode)) {
    // The zero must go first: Left becomes 0, 75, which ReadKey hands out in two calls.
    out.push_back(0);
    out.push_back(code);
    return WindowKey::kKeys;
  }
  return WindowKey::kIgnored;
}

}  // namespace flicrun
