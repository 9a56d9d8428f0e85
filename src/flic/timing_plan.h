// How a flic shows pictures of their own delays. A flic has one frame delay, the header's
// speed (milliseconds in FLC, 1/70 s in FLI, at most 65535 of either), and a picture held
// for longer is repeated as frames that change nothing. The plan is the speed and how many
// frames each picture is held for, chosen so that each picture lasts its own delay: exactly
// where the speed's unit allows it, else as nearly as it does (FLI's 1/70 s).
//
// The work is one pass over the delays and a search bounded by the 65535 speeds, whatever
// the delays are (a prime number of milliseconds near 2^32 included).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "flic/format.h"

namespace flicrun::encode {

// The player's wait for an FLI speed (the format's: 5 gives 71 ms, 7 gives 100).
using flic::FliSpeedMs;

// The FLI speed whose wait is nearest to `ms`, and never 0 for a wait that is not 0 (speed 0
// plays without waiting): 50 ms gives 4 (57 ms), 5 ms gives 1 (14 ms). At most 65535.
// Each speed's own wait gives that speed back.
uint16_t NearestFliSpeed(uint64_t ms);

struct TimingPlan {
  bool fits = false;             // false: the pictures need more frames than a flic holds
  uint16_t speed = 0;            // the header's: ms (FLC) or 1/70 s (FLI); 0 for no wait
  uint32_t frame_ms = 0;         // the player's wait after each frame at that speed
  std::vector<uint32_t> holds;   // the frames each picture is held for, each at least 1
  // Where a picture's one frame is written as one the player shows without waiting (magic
  // 0xF1FE): it asks for no wait among pictures that do. Such a frame lasts no time, and the
  // wait after the next frame is measured from the wait before it, so every other picture
  // keeps its time.
  std::vector<bool> no_wait;
  uint64_t frames = 0;           // their sum (when !fits: the fewest the delays would need)
  uint32_t shortest_hold = 0, longest_hold = 0;
  uint64_t gcd_ms = 0;           // the greatest common divisor of the delays (0: all are 0)
  uint64_t asked_ms = 0;         // one pass over the pictures, as asked
  uint64_t played_ms = 0;        // and as the player waits it out
  double worst = 0;              // the largest change of a picture's delay, relative (0.14: 14%)
  bool exact = false;            // every picture lasts exactly its own delay
};

// How far from the delays a plan may come without a word: a picture's delay or the loop's
// time changed by more is worth a warning.
inline constexpr double kTimingTolerance = 0.02;

// The plan for pictures of these delays (ms, 0 for none) in an FLC or, with `fli`, an FLI,
// in at most `max_frames` frames. FLC is exact or does not fit: a picture lasts a whole
// number of frames, so the frame's delay must divide every delay (a picture that asks for
// no wait is one frame the player shows without waiting). FLI counts in 1/70 s: the speed nearest
// to the delays' common divisor (or to one of the shortest delays, where that comes nearer),
// never 0, each picture held for the nearest whole number of frames; where that is more than
// kTimingTolerance off and a shorter speed's wait divides every delay, frames of that wait,
// which are exact.
TimingPlan PlanTiming(std::span<const uint32_t> delays_ms, bool fli, uint32_t max_frames = 65535);

}  // namespace flicrun::encode
