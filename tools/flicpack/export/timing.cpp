#include "export/timing.h"

#include <algorithm>

#include "services/files.h"

namespace flicpack {

namespace {

bool SamePicture(const flicrun::Picture& a, const flicrun::Picture& b) {
  return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

}  // namespace

TimingPlan PlanTiming(std::span<const ShownStep> steps, const FrameTiming& timing, bool ended,
                      bool planned_before) {
  TimingPlan plan;
  const size_t n = steps.size();
  for (size_t start = 0; start < n;) {
    size_t end = start + 1;
    uint64_t ms = steps[start].ms;
    for (; end < n && steps[end].picture == steps[start].picture; ++end) ms += steps[end].ms;
    const bool last = end == n;
    if (last && !ended) break;
    plan.planned = end;
    uint64_t frames = end - start;
    if (last) {
      auto seen = [&](const ShownStep& s) { return timing.keeps_unseen || s.ms > 0; };
      const bool seen_before = planned_before || std::any_of(steps.begin(), steps.end() - 1, seen);
      if (timing.loops_back && steps[start].picture == 0 && seen_before) {
        plan.last_was_first = true;
        ms -= steps[n - 1].ms;
        --frames;
      } else if (!timing.keeps_unseen && ms == 0 && !planned_before && plan.frames.empty()) {
        ms = 1;  // a lone picture shown for no time
      }
    }
    if (frames > 0 && (timing.keeps_unseen || ms > 0)) plan.frames.push_back({start, ms});
    start = end;
  }
  return plan;
}

void TimedFrames::Add(const flicrun::Picture& picture, uint32_t ms) {
  if (finished_) throw Failure("a frame after the end");
  if (held_ && SamePicture(*held_, picture)) return Again(ms);
  if (!first_) {
    first_ = picture;
    steps_.push_back({0, ms});
  } else {
    steps_.push_back({next_picture_++, ms});
    Plan(false);
  }
  held_ = picture;
}

void TimedFrames::Again(uint32_t ms) {
  if (!held_) throw Failure("a frame repeated before any was added");
  if (finished_) throw Failure("a frame after the end");
  // The open run's earlier steps as one: their time together, and whether it was seen.
  if (steps_.size() == 2) {
    steps_[0].ms += steps_[1].ms;
    steps_.pop_back();
  }
  steps_.push_back({steps_.back().picture, ms});
}

void TimedFrames::Plan(bool ended) {
  TimingPlan plan = PlanTiming(steps_, timing_, ended, frames_ > 0);
  for (const TimedStep& f : plan.frames) {
    // Only the run just closed (or, at the end, the last) is planned here: the held picture.
    emit_(*held_, f.ms);
    ++frames_;
  }
  steps_.erase(steps_.begin(), steps_.begin() + ptrdiff_t(plan.planned));
  if (ended) last_was_first_ = plan.last_was_first;
}

void TimedFrames::Finish() {
  if (finished_) return;
  finished_ = true;
  if (!held_) return;
  // The last run shows the first picture again: it is numbered as the first.
  if (SamePicture(*held_, *first_))
    for (ShownStep& s : steps_) s.picture = 0;
  Plan(true);
}

}  // namespace flicpack
