// Plays an animation through the player core on flicpack's own emulated PC and hands over
// what the player shows after each frame, in play order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "flic/container.h"
#include "platform/pc/pc_display.h"

namespace flicpack {

// One shown frame: the screen after the frame was drawn, its number in play order, and (with
// want_delays) the milliseconds until the player released the next one.
using FrameSink = std::function<void(const flicrun::Picture& screen, uint32_t index,
                                     uint32_t delay_ms)>;

struct RenderOptions {
  // The player program a plain animation is attached to. Only its length reaches the
  // pictures of a well-formed file; a damaged one can make the player read the trailer
  // or the program's own bytes as frame data, so the real player gives the real result.
  std::span<const uint8_t> player;
  uint32_t passes = 1;
  bool no_cache = false;    // play as /NOXMS
  bool want_delays = false;  // measure how long the player shows each frame
  // A frame's time in milliseconds in place of the header's speed (the player's /S); -1:
  // the header's.
  int32_t delay_ms = -1;
  // When given: before each frame reaches the sink, the palette index of each of its
  // pixels (PcDisplay::SnapshotIndices), emptied where the screen shows no palette.
  std::vector<uint8_t>* indices = nullptr;
  // When set, a frame that shows the same picture as the frame before it (it drew nothing
  // and changed no colour) comes here instead of to the sink, with that picture (and the
  // indices as they were): a writer lengthens its frame before and need not look at the
  // picture again. Such frames cost next to nothing either way: the screen is not read
  // again for them.
  FrameSink same;
};

struct RenderResult {
  uint32_t frames = 0;  // frames handed to the sink
  bool stopped = false;  // the player ended with a message before all frames were shown
  std::string message;   // what the player wrote, line ends included
};

// The frames that `passes` passes of an animation with this FrameCount play.
uint64_t FramesInPasses(uint16_t frame_count, uint32_t passes);

// `file` is a plain animation (attached to options.player) or a self-playing file (served
// as it is).
RenderResult Render(std::span<const uint8_t> file, const RenderOptions& options,
                    const FrameSink& sink);
// The same for a file located already: `at` is LocateAnimation(file).
RenderResult Render(std::span<const uint8_t> file, const Located& at, const RenderOptions& options,
                    const FrameSink& sink);

}  // namespace flicpack
