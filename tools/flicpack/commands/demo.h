// The built-in demo animation.
#pragma once

#include <cstdint>
#include <vector>

namespace flicpack {

// An FLC at 320x200 made with the project's flic writer: palette effects, byte-run and
// delta frames, a few seconds long.
std::vector<uint8_t> DemoAnimation();

}  // namespace flicpack
