// The timing of pictures of their own delays in a flic, and its words: the plan itself is
// flic/timing_plan.h's (the speed, and how many frames each picture is held for); this adds
// one delay given for all, why no flic holds the delays, the warning where the plan comes
// further from them than the tolerance, and the summary's words for it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "flic/timing_plan.h"

namespace flicpack {

struct PictureTiming {
  std::vector<uint32_t> delays;         // each picture's, as planned (one_delay_ms for all, when given)
  flicrun::encode::TimingPlan plan;
  // Why no flic holds them, "" when one does: "its delays need 70000 frames of 1 ms (...),
  // more than the 65535 a flic holds" (the caller adds what to do).
  std::string refusal;
  std::string change;                   // the warning that the timing changed, or ""
  std::string text;                     // the summary's words: "100 ms a frame, ..."
};

// The timing of pictures of these delays (ms, 0 for none) in an FLC or, with `fli`, an
// FLI; `one_delay_ms`, when not 0, replaces every picture's delay. A pure function.
PictureTiming PlanPictureTiming(std::vector<uint32_t> delays, uint32_t one_delay_ms, bool fli);

// The timing as the summary line tells it: "100 ms a frame, pictures held 2 to 5 frames".
std::string TimingText(const flicrun::encode::TimingPlan& t, bool fli, std::span<const uint32_t> delays);
// The warning when the timing is further from the pictures' own than kTimingTolerance, else "".
std::string TimingChange(const flicrun::encode::TimingPlan& t, bool fli, std::span<const uint32_t> delays);
// Why no flic holds the delays (without what to do about it).
std::string TimingRefusal(const flicrun::encode::TimingPlan& t, bool fli);

}  // namespace flicpack
