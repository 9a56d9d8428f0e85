/*
 * Checks how MapWindowKey sorts an SDL key press into a WindowKey kind and the bytes a program
 * would read for it. Key builds each press, a table pairs it with the expected result, and one
 * loop runs the rows. A failed row prints its name and the rest still run.
 */
#include <gtest/gtest.h>

#include "platform/sdl/sdl_console.h"
#include "platform/sdl/sdl_keys.h"

namespace flicrun {
namespace {

SDL_Keysym Key(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
  // Zeroed first, so the field not set below holds no stray value.
  SDL_Keysym k{};
  k.scancode = scancode;
  k.sym = sym;
  k.mod = mod;
  return k;
}

TEST(MapWindowKey, AsThePcKeyboardGivesThem) {
  struct Case {
    const char* name;
    SDL_Keysym key;
    WindowKey kind;
    // One byte for a plain key, {27} for Esc; 0 and a second byte for others, {0, 72} for Up;
    // empty unless the kind is kKeys.
    std::vector<uint8_t> codes;
  };
  // Digits follow the scancode: keypad 1 with SDLK_END still gives '1'.
  const Case cases[] = {
      {"digit", Key(SDL_SCANCODE_5, SDLK_5), WindowKey::kKeys, {'5'}},
      {"zero", Key(SDL_SCANCODE_0, SDLK_0), WindowKey::kKeys, {'0'}},
      {"keypad_digit", Key(SDL_SCANCODE_KP_7, SDLK_KP_7), WindowKey::kKeys, {'7'}},
      {"keypad_digit_without_numlock", Key(SDL_SCANCODE_KP_1, SDLK_END), WindowKey::kKeys, {'1'}},
      {"digit_row_of_another_layout", Key(SDL_SCANCODE_2, SDLK_AMPERSAND), WindowKey::kKeys, {'2'}},
      {"esc", Key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE), WindowKey::kKeys, {27}},
      {"up", Key(SDL_SCANCODE_UP, SDLK_UP), WindowKey::kKeys, {0, 72}},
      {"f1", Key(SDL_SCANCODE_F1, SDLK_F1), WindowKey::kKeys, {0, 59}},
      {"f12", Key(SDL_SCANCODE_F12, SDLK_F12), WindowKey::kKeys, {0, 134}},
      {"page_down", Key(SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN), WindowKey::kKeys, {0, 81}},
      {"ctrl_c", Key(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL), WindowKey::kBreak, {}},
      {"ctrl_break", Key(SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_RCTRL), WindowKey::kBreak, {}},
      {"f11_is_the_windows_own", Key(SDL_SCANCODE_F11, SDLK_F11), WindowKey::kFullScreen, {}},
      {"alt_enter", Key(SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT), WindowKey::kFullScreen, {}},
      {"alt_keypad_enter", Key(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_RALT), WindowKey::kFullScreen, {}},
      {"enter", Key(SDL_SCANCODE_RETURN, SDLK_RETURN), WindowKey::kIgnored, {}},
      {"letter", Key(SDL_SCANCODE_C, SDLK_c), WindowKey::kIgnored, {}},
      {"space", Key(SDL_SCANCODE_SPACE, SDLK_SPACE), WindowKey::kIgnored, {}},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so no earlier key's bytes reach the comparison.
    std::vector<uint8_t> codes;
    EXPECT_EQ(MapWindowKey(c.key, codes), c.kind) << c.name;
    EXPECT_EQ(codes, c.codes) << c.name;
  }
}

}  // namespace
}  // namespace flicrun
