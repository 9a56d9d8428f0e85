/*
 * Plans how long each picture is shown and puts the result into words. PlanPictureTiming applies
 * the one delay for all, has the plan made, and then fills either the refusal or the warning and
 * the summary's words, so a caller looks at the refusal first. The functions that write the words
 * keep no state and read the same plan and delays, which must belong together.
 */
#include "emulated/picture_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace flicpack {
namespace {

namespace enc = flicrun::encode;

std::string Seconds(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", double(ms) / 1000);
  return text;
}

std::string Percent(double fraction) {
  const long p = std::lround(fraction * 100);
  return p == 0 && fraction > 0 ? "under 1%" : std::to_string(p) + "%";
}

std::string Lasts(uint32_t hold, const enc::TimingPlan& t, bool fli) {
  std::string text = hold > 1 ? std::to_string(hold) + " frames of " + std::to_string(t.frame_ms) + " ms"
                              : std::to_string(uint64_t(hold) * t.frame_ms) + " ms";
  return fli ? text + " (speed " + std::to_string(t.speed) + ")" : text;
}

// Looks for two neighbours that differ. An empty list also counts as one delay, so callers that go
// on to read the first delay need at least one picture.
bool OneDelay(std::span<const uint32_t> delays) {
  return std::adjacent_find(delays.begin(), delays.end(), std::not_equal_to<>()) == delays.end();
}

}  // namespace

PictureTiming PlanPictureTiming(std::vector<uint32_t> delays, uint32_t one_delay_ms, bool fli) {
  PictureTiming t;
  t.delays = std::move(delays);
  if (one_delay_ms) std::fill(t.delays.begin(), t.delays.end(), one_delay_ms);
  t.plan = enc::PlanTiming(t.delays, fli);
  // A plan that does not fit leaves change and text empty.
  if (!t.plan.fits) {
    t.refusal = TimingRefusal(t.plan, fli);
    return t;
  }
  t.change = TimingChange(t.plan, fli, t.delays);
  t.text = TimingText(t.plan, fli, t.delays);
  return t;
}

std::string TimingText(const enc::TimingPlan& t, bool fli, std::span<const uint32_t> delays) {
  if (t.frame_ms == 0) return "no wait between frames";
  std::string text = std::to_string(t.frame_ms) + " ms a frame";
  if (fli) text += " (FLI speed " + std::to_string(t.speed) + ")";
  if (t.longest_hold > 1)
    text += t.shortest_hold == t.longest_hold
                ? ", each picture held " + std::to_string(t.longest_hold) + " frames"
                : ", pictures held " + std::to_string(t.shortest_hold) + " to " + std::to_string(t.longest_hold) + " frames";
  // From here on the plan differs from what was asked, so the words name the asked time too: the
  // single delay, or the loop's length when delays vary.
  if (t.exact) return text;
  if (OneDelay(delays)) return text + ", " + std::to_string(delays.front()) + " ms asked";
  return text + ", a loop of " + Seconds(t.played_ms) + " where " + Seconds(t.asked_ms) + " was asked";
}

std::string TimingChange(const enc::TimingPlan& t, bool fli, std::span<const uint32_t> delays) {
  // With 1000 ms asked and 1030 played this is 0.03. When no time was asked, any time played
  // counts as a full change, which also avoids dividing by 0.
  const double loop = t.asked_ms ? std::fabs(double(t.played_ms) - double(t.asked_ms)) / double(t.asked_ms)
                                 : t.played_ms ? 1.0 : 0.0;
  // Both are weighed because pictures that run too long and too short can cancel out over the loop
  // while each is well off its own delay.
  if (std::max(loop, t.worst) <= enc::kTimingTolerance) return "";
  const std::string how = (t.played_ms > t.asked_ms ? " longer" : " shorter");
  // (An FLC keeps every delay, pictures that ask for no wait as frames shown without one.)
  if (!fli) return "";
  std::string text = "FLI counts time in 1/70 s: ";
  // With one delay for all, the first hold speaks for every picture. Delays of 0 take the other
  // branch.
  if (OneDelay(delays) && delays.front() > 0) {
    text += "each picture's " + std::to_string(delays.front()) + " ms becomes " + Lasts(t.holds.front(), t, fli) +
            ", " + Percent(t.worst) + how;
  } else {
    text += "with frames of " + std::to_string(t.frame_ms) + " ms (speed " + std::to_string(t.speed) + "), a loop of " +
            Seconds(t.asked_ms) + " becomes " + Seconds(t.played_ms) + " (" + Percent(loop) + how +
            ") and a picture's delay changes by up to " + Percent(t.worst);
  }
  // Plans the same delays again without FLI, so that the advice is given only where an FLC really
  // holds them exactly.
  const enc::TimingPlan flc = enc::PlanTiming(delays, false);
  if (flc.fits && flc.exact) text += "; an FLC (.flc) keeps the delays exact";
  return text;
}

std::string TimingRefusal(const enc::TimingPlan& t, bool fli) {
  std::string text = "its delays need " + std::to_string(t.frames) + " frames of " + std::to_string(t.frame_ms) + " ms";
  if (fli) text += " (FLI speed " + std::to_string(t.speed) + ")";
  else if (t.gcd_ms <= 65535) text += " (the greatest common divisor of its delays)";
  else text += " (the longest frame of at most 65535 ms that divides every delay)";
  return text + ", more than the 65535 a flic holds";
}

}  // namespace flicpack
