// The frame `flicpack thumbnail` shows of an animation, as the player shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/pc_display.h"
#include "emulated/inspect.h"

namespace flicpack {

struct ThumbnailFrame {
  std::optional<flicrun::Picture> picture;  // the picture alone; none when the player shows none
  uint32_t frames_played = 0;  // frames the player decoded and showed, the chosen one the last
  std::string message;         // what the player said when it stopped
};

// The first frame the player shows, or when that is all black the frame a third of the
// way into the first pass (or the black first frame, when the player stops before that
// one). The player stops at the frame chosen.
ThumbnailFrame ThumbnailFrameOf(const std::vector<uint8_t>& file, const Analysis& a);

}  // namespace flicpack
