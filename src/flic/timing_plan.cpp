#include "flic/timing_plan.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace flicrun::encode {

namespace {

constexpr uint32_t kMaxSpeed = 65535;

// A delay and how many pictures ask for it: the plans are weighed over these, so the work
// follows the number of different delays rather than of pictures.
struct Tally {
  uint32_t delay;
  uint64_t count;
};

// Frames of `tick` ms nearest to `delay` (halves up), at least one: a picture that asks
// for no wait is one frame, which the player shows without waiting.
uint64_t Hold(uint64_t delay, uint64_t tick) {
  if (delay == 0 || tick == 0) return 1;
  return std::max<uint64_t>(1, (2 * delay + tick) / (2 * tick));
}

// How long a picture held so lasts: no time for one that asks for no wait.
uint64_t Lasts(uint64_t delay, uint64_t tick) { return delay == 0 ? 0 : Hold(delay, tick) * tick; }

struct Score {
  uint64_t frames = 0;
  uint64_t played = 0;
  double worst = 0;
};

Score Weigh(const std::vector<Tally>& tallies, uint64_t tick) {
  Score s;
  for (const Tally& t : tallies) {
    const uint64_t h = Hold(t.delay, tick);
    const uint64_t lasts = Lasts(t.delay, tick);
    s.frames += h * t.count;
    s.played += lasts * t.count;
    if (t.delay > 0) {
      const uint64_t off = lasts > t.delay ? lasts - t.delay : t.delay - lasts;
      s.worst = std::max(s.worst, double(off) / double(t.delay));
    }
  }
  return s;
}

}  // namespace

uint16_t NearestFliSpeed(uint64_t ms) {
  if (ms == 0) return 0;
  if (ms >= uint64_t(kMaxSpeed) * 1000 / 70 + 1000) return uint16_t(kMaxSpeed);
  const uint64_t below = ms * 70 / 1000;  // its wait is at most ms (or that of the next)
  if (below >= kMaxSpeed) return uint16_t(kMaxSpeed);
  const uint32_t lo = uint32_t(std::max<uint64_t>(below, 1)), hi = uint32_t(below + 1);
  auto off = [&](uint32_t s) {
    const uint64_t t = FliSpeedMs(s);
    return t > ms ? t - ms : ms - t;
  };
  // The player waits whole milliseconds; where two waits lie as far from ms (64 ms from 57
  // and 71), the speed nearer in 1/70 s, and of two as near (50 ms, 3.5/70 s) the longer.
  auto exact_off = [&](uint32_t s) {
    const uint64_t a = uint64_t{s} * 1000, b = ms * 70;
    return a > b ? a - b : b - a;
  };
  if (off(lo) != off(hi)) return uint16_t(off(lo) < off(hi) ? lo : hi);
  return uint16_t(exact_off(lo) < exact_off(hi) ? lo : hi);
}

TimingPlan PlanTiming(std::span<const uint32_t> delays, bool fli, uint32_t max_frames) {
  TimingPlan plan;
  std::vector<uint32_t> sorted(delays.begin(), delays.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<Tally> tallies;
  for (uint32_t d : sorted) {
    if (!tallies.empty() && tallies.back().delay == d) ++tallies.back().count;
    else tallies.push_back(Tally{d, 1});
  }
  for (const Tally& t : tallies) {
    plan.gcd_ms = std::gcd(plan.gcd_ms, uint64_t{t.delay});
    plan.asked_ms += uint64_t{t.delay} * t.count;
  }
  const uint64_t g = plan.gcd_ms;

  auto take = [&](uint32_t speed, uint64_t tick) {
    const Score s = Weigh(tallies, tick);
    plan.speed = uint16_t(speed);
    plan.frame_ms = uint32_t(tick);
    plan.frames = s.frames;
    plan.played_ms = s.played;
    plan.worst = s.worst;
    plan.exact = s.worst == 0 && s.played == plan.asked_ms;
    plan.fits = s.frames <= max_frames;
    plan.holds.resize(delays.size());
    plan.no_wait.assign(delays.size(), false);
    plan.shortest_hold = delays.empty() ? 0 : UINT32_MAX;
    plan.longest_hold = 0;
    for (size_t i = 0; i < delays.size(); ++i) {
      const uint32_t h = uint32_t(std::min<uint64_t>(Hold(delays[i], tick), UINT32_MAX));
      plan.holds[i] = h;
      plan.no_wait[i] = delays[i] == 0 && tick > 0;
      plan.shortest_hold = std::min(plan.shortest_hold, h);
      plan.longest_hold = std::max(plan.longest_hold, h);
    }
    return plan;
  };

  // Every picture asks for no wait: speed 0, which is no wait in either format.
  if (g == 0) return take(0, 0);

  if (!fli) {
    // Exact: the longest frame whose delay divides every delay, since longer frames are
    // fewer; fitting or not, no other plan keeps the delays. At most one test per speed, so
    // a delay with no divisor under the header's limit (a large prime) costs no more than
    // any other.
    for (uint32_t s = uint32_t(std::min<uint64_t>(g, kMaxSpeed)); s > 1; --s)
      if (g % s == 0) return take(s, s);
    return take(1, 1);
  }

  // FLI: the speed nearest to the delays' common divisor, or to one of the shortest delays
  // (when the divisor is far below what 1/70 s counts: 1 ms for 100 and 101 ms), whichever
  // keeps every picture nearest its delay, then the fewest frames. A delay past the longest
  // wait (65535/70 s) is split into equal frames first.
  std::vector<uint32_t> candidates;
  const uint64_t longest_wait = FliSpeedMs(kMaxSpeed);
  auto consider = [&](uint64_t ms) {
    const uint64_t parts = (ms + longest_wait - 1) / longest_wait;
    candidates.push_back(NearestFliSpeed((ms + parts / 2) / parts));
  };
  consider(g);
  int shortest = 0;
  for (const Tally& t : tallies)
    if (t.delay > 0 && shortest++ < 8) consider(t.delay);
  uint32_t best = 0;
  Score best_score;
  for (uint32_t s : candidates) {
    const Score sc = Weigh(tallies, FliSpeedMs(s));
    const bool fits = sc.frames <= max_frames, best_fits = best_score.frames <= max_frames;
    const bool better = best == 0 || (fits != best_fits ? fits
                                     : sc.worst != best_score.worst ? sc.worst < best_score.worst
                                                                    : sc.frames < best_score.frames);
    if (better) best = s, best_score = sc;
  }
  const double loop = plan.asked_ms ? std::fabs(double(best_score.played) - double(plan.asked_ms)) / double(plan.asked_ms) : 0;
  if (best_score.frames <= max_frames && best_score.worst <= kTimingTolerance && loop <= kTimingTolerance)
    return take(best, FliSpeedMs(best));

  // Further off than that: frames of a shorter wait that divides every delay, where one does
  // (28 ms as two of 14, where speed 2 waits 29), the longest such for the fewest frames.
  uint32_t top = NearestFliSpeed(g);
  if (top > 0 && FliSpeedMs(top) > g) --top;
  for (uint32_t s = top; s >= 1; --s) {
    const uint64_t tick = FliSpeedMs(s);
    if (g % tick != 0) continue;
    if (Weigh(tallies, tick).frames <= max_frames) return take(s, tick);
    break;  // shorter waits take more frames still
  }
  return take(best, FliSpeedMs(best));
}

}  // namespace flicrun::encode
