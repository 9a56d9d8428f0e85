// What the player's own core shows for a flic, and the files around it, for the encoder's
// tests: each test holds flicpack's output against these pictures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "emulated/render.h"
#include "emulated/screen_probe.h"
#include "support/process.h"
#include "flic/container.h"
#include "emulated/pictures.h"

namespace encode_cli {

using flicrun::testing::Load;
using flicrun::testing::Save;

// What the player shows after each frame, in the picture's rectangle.
struct Played {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint32_t> delays;
  bool stopped = false;
};

inline Played Play(const std::vector<uint8_t>& flic, uint32_t passes = 1, bool no_cache = false) {
  flicpack::Located at = flicpack::LocateAnimation(flic);
  flicpack::ScreenInfo s = flicpack::ProbeScreen(std::span(flic).subspan(at.offset, std::min<size_t>(at.size, 128)));
  flicpack::Rect rect{s.crop_x, s.crop_y, s.crop_width, s.crop_height};
  flicpack::RenderOptions options;
  options.passes = passes;
  options.no_cache = no_cache;
  options.want_delays = true;
  Played played;
  flicpack::RenderResult r = flicpack::Render(flic, options, [&](const flicrun::Picture& p, uint32_t, uint32_t delay) {
    played.pictures.push_back(flicpack::Crop(p, rect).rgb);
    played.delays.push_back(delay);
  });
  played.stopped = r.stopped;
  return played;
}

// A 6-bit DAC level and a 5-bit component as the screen shows them in 8 bits.
inline uint8_t Widen6(uint8_t v) { return uint8_t(v << 2 | v >> 4); }
inline uint8_t Widen5(uint32_t v) { return uint8_t(v << 3 | v >> 2); }

}  // namespace encode_cli
