// The timing plan of the timed exports: which pictures the player showed become frames,
// and for how long; and the stream over it, which must plan what the plan does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/timing.h"

namespace {

using flicpack::FrameTiming;
using flicpack::PlanTiming;
using flicpack::ShownStep;
using flicpack::TimedFrames;

// A planned frame as a case writes it: `step` is an index into the case's steps, not a picture
// number. Steps {0, 100}, {0, 100}, {1, 100} give {0, 200} and {2, 100}, because the second
// picture first shows at step 2. The defaulted equality is what lets EXPECT_EQ compare whole
// vectors.
struct Frame {
  size_t step;
  uint64_t ms;
  bool operator==(const Frame&) const = default;
};

// One row of the table. Each step is a picture number and its milliseconds; `last_was_first`
// defaults to false, so a row names it only when the closing frame is expected to loop back.
struct Case {
  const char* name;
  FrameTiming timing;
  std::vector<ShownStep> steps;
  std::vector<Frame> frames;
  bool last_was_first = false;
};

// `loops_back` decides whether a closing return to the first picture gives up its time,
// `keeps_unseen` whether a frame of 0 ms stays in the plan.
constexpr FrameTiming kLooping{.keeps_unseen = false, .loops_back = true};   // APNG, WebP
constexpr FrameTiming kOnce{.keeps_unseen = false, .loops_back = false};     // the videos
constexpr FrameTiming kGif{.keeps_unseen = true, .loops_back = true};
constexpr FrameTiming kGifOnce{.keeps_unseen = true, .loops_back = false};  // --loop 1

// Equal neighbours merge into one run, timed by their sum and named by its first step. When the
// closing run loops back, only its last step's time goes: {0, 50}, {0, 70} loses the 70 and leaves
// {2, 50}. A closing run of a single step has nothing left and is dropped, even where frames of no
// time are kept.
const std::vector<Case> kCases = {
    {"no frames", kLooping, {}, {}},
    {"a picture shown again is one frame", kLooping, {{0, 100}, {0, 100}, {1, 100}}, {{0, 200}, {2, 100}}},
    {"a frame of no time is left out", kLooping, {{0, 100}, {1, 0}, {2, 100}}, {{0, 100}, {2, 100}}},
    {"a GIF keeps a frame of no time", kGif, {{0, 100}, {1, 0}, {2, 100}}, {{0, 100}, {1, 0}, {2, 100}}},
    {"the first again gives up its time", kLooping, {{0, 100}, {1, 100}, {0, 100}}, {{0, 100}, {1, 100}}, true},
    {"the first again over several frames gives up the last one's", kLooping,
     {{0, 100}, {1, 100}, {0, 50}, {0, 70}}, {{0, 100}, {1, 100}, {2, 50}}, true},
    {"a GIF's first again over several frames keeps the others of no time", kGif,
     {{0, 100}, {1, 100}, {0, 0}, {0, 0}}, {{0, 100}, {1, 100}, {2, 0}}, true},
    {"a GIF's first again of no time is left out", kGif, {{0, 100}, {1, 0}, {0, 0}}, {{0, 100}, {1, 0}}, true},
    {"played once, the first again stays", kOnce, {{0, 100}, {1, 100}, {0, 100}}, {{0, 100}, {1, 100}, {2, 100}}},
    {"a GIF played once keeps it", kGifOnce, {{0, 100}, {1, 100}, {0, 100}}, {{0, 100}, {1, 100}, {2, 100}}},
    {"one picture over two frames loops as one", kLooping, {{0, 100}, {0, 100}}, {{0, 100}}, true},
    {"a lone frame stays", kLooping, {{0, 100}}, {{0, 100}}},
    {"a lone picture of no time keeps 1 ms", kLooping, {{0, 0}}, {{0, 1}}},
    {"a lone picture of no time after others of no time keeps 1 ms", kOnce, {{0, 0}, {1, 0}}, {{1, 1}}},
    {"the first again after nothing seen is no loop", kLooping, {{0, 0}, {1, 0}, {0, 100}}, {{2, 100}}},
    {"a GIF's lone picture of no time stays so", kGif, {{0, 0}}, {{0, 0}}},
    {"frames of no time before a picture shown again", kLooping, {{0, 0}, {0, 0}, {0, 40}}, {{0, 40}}},
};

// Reduces a plan to the step and time of its frames, so that it compares directly with a row's
// `frames`.
std::vector<Frame> FramesOf(const flicpack::TimingPlan& plan) {
  std::vector<Frame> out;
  for (const auto& f : plan.frames) out.push_back({f.step, f.ms});
  return out;
}

TEST(TimingPlan, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const flicpack::TimingPlan plan = PlanTiming(c.steps, c.timing);
    EXPECT_EQ(FramesOf(plan), c.frames);
    EXPECT_EQ(plan.last_was_first, c.last_was_first);
    // `planned` counts the steps dealt with, not the frames made: steps merged or left out count
    // too.
    EXPECT_EQ(plan.planned, c.steps.size());
  }
}

// Unended, the run still open is not planned, and nothing is said of the end.
TEST(TimingPlan, TheOpenRunWaits) {
  // The change to picture 1 closes the run of step 0. Steps 1 and 2 are one open run of 150 ms
  // that a further step could still lengthen, so only one step counts as planned.
  const std::vector<ShownStep> steps = {{0, 100}, {1, 100}, {1, 50}};
  const flicpack::TimingPlan plan = PlanTiming(steps, kLooping, false);
  EXPECT_EQ(FramesOf(plan), (std::vector<Frame>{{0, 100}}));
  EXPECT_EQ(plan.planned, 1u);
  EXPECT_FALSE(plan.last_was_first);
  // Frames planned before these: a last picture of no time is left out, not made 1 ms, and
  // the first again loops back.
  EXPECT_TRUE(PlanTiming(std::vector<ShownStep>{{2, 0}}, kLooping, true, true).frames.empty());
  // The last argument says that frames were planned before. Without it this step would be a lone
  // frame and stay, as in the case of {0, 100} alone.
  const flicpack::TimingPlan back = PlanTiming(std::vector<ShownStep>{{0, 30}}, kLooping, true, true);
  EXPECT_TRUE(back.frames.empty());
  EXPECT_TRUE(back.last_was_first);
}

// The stream gives every case's frames, whether the pictures shown again come as pictures
// (compared) or as frames again.
TEST(TimingPlan, TheStreamPlansAsThePlan) {
  // A 1x1 picture whose red and green bytes carry the number, so equal numbers give equal pixels
  // and different ones differ. The sink below reads the number back from the red byte, which holds
  // it whole below 256.
  auto picture = [](uint32_t n) {
    flicrun::Picture p;
    p.width = p.height = 1;
    p.rgb = {uint8_t(n), uint8_t(n >> 8), 7};
    return p;
  };
  for (const Case& c : kCases) {
    // The first pass sends each step as a full picture, leaving the stream to notice repeats; the
    // second announces direct repeats through Again.
    for (bool again : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (again ? ", shown again as Again" : ""));
      std::vector<std::pair<uint8_t, uint64_t>> got, expected;
      TimedFrames stream(c.timing, [&](const flicrun::Picture& p, uint64_t ms) { got.push_back({p.rgb[0], ms}); });
      for (size_t i = 0; i < c.steps.size(); ++i) {
        // The first step has no predecessor, so it has to come as a picture. A return to an
        // earlier picture, as in 0, 1, 0, also goes through Add, since only the step just before
        // counts as shown again.
        if (again && i > 0 && c.steps[i].picture == c.steps[i - 1].picture)
          stream.Again(uint32_t(c.steps[i].ms));
        else
          stream.Add(picture(c.steps[i].picture), uint32_t(c.steps[i].ms));
      }
      // Finish comes before the comparison because only the end settles which run is the last, and
      // so whether it loops back.
      stream.Finish();
      // The sink sees pictures, not steps, so each expected step is turned into its picture
      // number: with steps {0, 0}, {1, 0}, {0, 100}, the frame {2, 100} becomes {0, 100}.
      for (const Frame& f : c.frames) expected.push_back({uint8_t(c.steps[f.step].picture), f.ms});
      EXPECT_EQ(got, expected);
      EXPECT_EQ(stream.LastWasFirst(), c.last_was_first);
      EXPECT_EQ(stream.Frames(), c.frames.size());
    }
  }
}

}  // namespace
