// The pictures' size against the screens the player has: what it cannot show is refused
// (unless --force), and what fills at most half of its screen, where another choice
// plays it on a smaller one, is warned of.
#pragma once

#include <cstdint>
#include <string>

#include "emulated/screen_probe.h"
#include "encode/options.h"

namespace flicpack {

// Fails naming `name` for pictures of width x height that FLI does not hold or the player
// does not show at `depth` (unless options.force).
void RefuseUnshownSize(const std::string& name, uint16_t width, uint16_t height, uint16_t depth,
                       const EncodeOptions& options);

// A picture that fills at most half of its screen, where another choice plays it on a
// smaller one: says which.
void WarnSmallOnScreen(const std::string& name, uint16_t w, uint16_t h, uint16_t depth, const ScreenInfo& screen);

}  // namespace flicpack
