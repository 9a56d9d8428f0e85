// The timing policy of every timed export: which of the pictures the player showed become
// frames, and for how long. One pure function over the frames shown (PlanTiming), and a
// stream over it that holds one picture at a time (TimedFrames).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/pc/pc_display.h"
#include "write/picture_writer.h"

namespace flicpack {

// One frame as the player showed it.
struct ShownStep {
  // Which picture: the same number as the step before for the same picture shown again, a
  // different one for another; 0 for the first picture of all (where the last run shows it
  // again, it has 0 too).
  uint32_t picture = 0;
  uint64_t ms = 0;  // how long the player showed it
};

struct TimedStep {
  size_t step = 0;  // the first step of the run that becomes this frame
  uint64_t ms = 0;
};

struct TimingPlan {
  std::vector<TimedStep> frames;
  // The steps the frames account for: all of them when the steps ended, else those up to
  // the run still open (which a later step may lengthen).
  size_t planned = 0;
  // The steps ended with the first picture again, and the last step gave up its time.
  bool last_was_first = false;
};

// The steps in a row that show one picture are one frame of their times together. A frame
// of no time is left out, unless `timing.keeps_unseen`; when nothing else is a frame, a
// lone picture of no time is kept for 1 ms. With `timing.loops_back`, when the steps end
// with the first picture again after a step seen before it (of some time, or any with
// `keeps_unseen`), the last step gives up its time (and is no frame of its own). Unless
// `ended`, the run still open is not planned. `planned_before`: frames were planned before
// these steps (of a stream planned piece by piece).
TimingPlan PlanTiming(std::span<const ShownStep> steps, const FrameTiming& timing, bool ended = true,
                      bool planned_before = false);

// PlanTiming over pictures as they come, holding only the picture of the run still open:
// each frame goes to `emit` once the picture after it (or the end) fixes its time.
class TimedFrames {
 public:
  using Emit = std::function<void(const flicrun::Picture& picture, uint64_t ms)>;
  TimedFrames(FrameTiming timing, Emit emit) : timing_(timing), emit_(std::move(emit)) {}

  // The next frame shown.
  void Add(const flicrun::Picture& picture, uint32_t ms);
  // The next frame shown, which showed the picture before again.
  void Again(uint32_t ms);
  void Finish();

  // After Finish.
  bool LastWasFirst() const { return last_was_first_; }
  uint32_t Frames() const { return frames_; }

 private:
  void Plan(bool ended);

  FrameTiming timing_;
  Emit emit_;
  std::optional<flicrun::Picture> first_, held_;
  // The steps of the open run, its earlier ones as one (the plan needs no more of them).
  std::vector<ShownStep> steps_;
  uint32_t next_picture_ = 1;
  uint32_t frames_ = 0;
  bool last_was_first_ = false, finished_ = false;
};

}  // namespace flicpack
