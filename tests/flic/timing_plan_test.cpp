// The timing plan: the header's speed and how many frames each picture is held for, held
// against the waits the player's own core makes of the speed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flic/encoder.h"
#include "flic/timing_plan.h"
#include "player/play.h"

namespace flicrun::encode {
namespace {

TEST(FliSpeed, EverySpeedWaitsWhatThePlayerWaits) {
  AnimationHeader header;
  header.Magic = flicrun::kFliMagic;
  for (uint32_t speed = 0; speed <= 65535; ++speed) {
    header.Speed = uint16_t(speed);
    ASSERT_EQ(FliSpeedMs(speed), uint32_t(HeaderFrameDelay(header))) << "speed " << speed;
    // A speed's own wait gives it back, so a plan's frame delay writes the plan's speed.
    if (speed > 0) {
      ASSERT_EQ(NearestFliSpeed(FliSpeedMs(speed)), speed) << "speed " << speed;
    }
  }
}

TEST(FliSpeed, TheNearestIsNeverZeroForAWait) {
  struct Case {
    uint64_t ms;
    uint16_t speed;
  };
  for (Case c : {Case{0, 0}, {1, 1}, {5, 1}, {7, 1}, {21, 1}, {22, 2}, {29, 2}, {50, 4}, {64, 4}, {65, 5},
                 {100, 7}, {1000, 70}, {936214, 65535}, {4294967291, 65535}, {uint64_t{1} << 62, 65535}})
    EXPECT_EQ(NearestFliSpeed(c.ms), c.speed) << c.ms << " ms";
  // And the encoder writes it: 5 ms is one seventieth, not speed 0 (no wait at all).
  for (auto [ms, speed] : {std::pair{5u, 1}, {7u, 1}, {50u, 4}, {0u, 0}}) {
    FlicEncoder encoder({.fli = true, .width = 2, .height = 2, .delay_ms = ms});
    encoder.Add(std::vector<uint8_t>(4, 1));
    const std::vector<uint8_t> file = encoder.Finish();
    EXPECT_EQ(file[16] | file[17] << 8, speed) << ms << " ms";
  }
}

struct PlanCase {
  const char* name;
  std::vector<uint32_t> delays;
  bool fli;
  bool fits;
  uint32_t frame_ms;             // the player's wait after each frame
  std::vector<uint32_t> holds;   // when it fits
  bool exact;
  uint64_t frames = 0;           // when it does not fit: the fewest it would take
};

const PlanCase kPlans[] = {
    // FLC: milliseconds, exact or refused.
    {"flc: one delay", {40, 40}, false, true, 40, {1, 1}, true},
    {"flc: held for multiples of the common divisor", {200, 300, 500}, false, true, 100, {2, 3, 5}, true},
    {"flc: a divisor past 65535 ms, split into the longest frame that divides it",
     {655340, 327670}, false, true, 65534, {10, 5}, true},
    {"flc: 65541 ms is three frames of 21847, not two of 32770 (65540 ms)", {65541}, false, true, 21847, {3}, true},
    {"flc: 100000 ms is two frames of 50000", {100000}, false, true, 50000, {2}, true},
    {"flc: 131070 ms is two of the longest frame", {131070}, false, true, 65535, {2}, true},
    {"flc: a prime just past 65535 ms needs 65537 frames of 1 ms", {65537}, false, false, 1, {}, false, 65537},
    {"flc: a prime near 2^32", {4294967291}, false, false, 1, {}, false, 4294967291},
    {"flc: 2^31 - 1 twice", {2147483647, 2147483647}, false, false, 1, {}, false, 4294967294},
    {"flc: 2^32 - 1, whose largest divisor under the limit is 65535", {4294967295}, false, false, 65535, {}, false, 65537},
    {"flc: no wait at all", {0, 0}, false, true, 0, {1, 1}, true},
    {"flc: a picture without a wait among others is one frame shown without a wait", {0, 100}, false, true, 100,
     {1, 1}, true},
    {"fli: so it is in FLI", {100, 0, 200}, true, true, 100, {1, 1, 2}, true},
    // FLI: 1/70 s, exact where a speed's wait divides every delay.
    {"fli: 100 and 200 ms are speed 7 held once and twice", {100, 200}, true, true, 100, {1, 2}, true},
    {"fli: 71 ms is speed 5", {71}, true, true, 71, {1}, true},
    {"fli: 28 ms is exactly two frames of speed 1, where speed 2 is 4% off", {28}, true, true, 14, {2}, true},
    {"fli: 58 ms is speed 4, 2% off, not twice the 29 ms of speed 2", {58}, true, true, 57, {1}, false},
    {"fli: 70 ms is speed 5, not five frames of 14", {70, 70}, true, true, 71, {1, 1}, false},
    {"fli: 28 and 42 ms are two and three frames of speed 1", {28, 42}, true, true, 14, {2, 3}, true},
    {"fli: 50 ms, between two speeds, takes the nearest", {50, 50}, true, true, 57, {1, 1}, false},
    {"fli: 5 ms is speed 1, never 0 (no wait)", {5}, true, true, 14, {1}, false},
    {"fli: 7 ms too", {7, 7, 7}, true, true, 14, {1, 1, 1}, false},
    {"fli: a common divisor of 1 ms for 100 and 101 gives the speed nearest to both", {100, 101}, true, true, 100, {1, 1}, false},
    {"fli: each picture held for its nearest number of frames", {20, 30}, true, true, 14, {1, 2}, false},
    {"fli: a prime past 65535 ms is one frame", {65537}, true, true, 65543, {1}, false},
    {"fli: no wait at all", {0}, true, true, 0, {1}, true},
};

class Plans : public ::testing::TestWithParam<size_t> {};

TEST_P(Plans, SpeedAndHolds) {
  const PlanCase& c = kPlans[GetParam()];
  SCOPED_TRACE(c.name);
  const TimingPlan plan = PlanTiming(c.delays, c.fli);
  ASSERT_EQ(plan.fits, c.fits);
  EXPECT_EQ(plan.frame_ms, c.frame_ms);
  EXPECT_EQ(plan.frame_ms, c.fli ? FliSpeedMs(plan.speed) : plan.speed);
  if (!c.fits) {
    EXPECT_EQ(plan.frames, c.frames);
    return;
  }
  EXPECT_EQ(plan.holds, c.holds);
  EXPECT_EQ(plan.exact, c.exact);
  // The sums, and how far each picture is from its delay.
  uint64_t frames = 0, played = 0, asked = 0;
  double worst = 0;
  ASSERT_EQ(plan.no_wait.size(), c.delays.size());
  for (size_t i = 0; i < c.delays.size(); ++i) {
    frames += plan.holds[i];
    // A picture that asks for no wait, among others that wait, is a frame the player shows
    // without waiting: it lasts no time.
    EXPECT_EQ(plan.no_wait[i], c.delays[i] == 0 && plan.frame_ms > 0) << "picture " << i;
    played += plan.no_wait[i] ? 0 : uint64_t(plan.holds[i]) * plan.frame_ms;
    asked += c.delays[i];
    if (c.delays[i] > 0)
      worst = std::max(worst, std::abs(double(plan.holds[i]) * plan.frame_ms - c.delays[i]) / c.delays[i]);
  }
  EXPECT_EQ(plan.frames, frames);
  EXPECT_EQ(plan.played_ms, played);
  EXPECT_EQ(plan.asked_ms, asked);
  EXPECT_DOUBLE_EQ(plan.worst, worst);
  EXPECT_EQ(plan.exact, played == asked && worst == 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Plans, ::testing::Range(size_t{0}, std::size(kPlans)));

TEST(Plans, FliComesNearestToDelaysNoSpeedDivides) {
  // 50 ms pictures: 57 ms each (speed 4), 14% long; a 1000 ms one among them is held for
  // 18 frames (1026 ms), not the 20 of 50 ms (1140 ms).
  TimingPlan plan = PlanTiming(std::vector<uint32_t>{50, 50, 1000}, true);
  EXPECT_EQ(plan.speed, 4);
  EXPECT_EQ(plan.holds, (std::vector<uint32_t>{1, 1, 18}));
  EXPECT_NEAR(plan.worst, 0.14, 0.005);
  // A delay past the longest wait (65535/70 s, 936 s) is split into equal frames near it.
  plan = PlanTiming(std::vector<uint32_t>{2000000, 4294967291u}, true);
  ASSERT_TRUE(plan.fits);
  EXPECT_LT(plan.worst, 0.001);
  EXPECT_LE(plan.frames, 65535u);
}

TEST(Plans, PicturesPastTheFrameLimitDoNotFit) {
  // 65535 frames is the most a flic holds; one more picture of the same delay is too many.
  std::vector<uint32_t> delays(65535, 100);
  EXPECT_TRUE(PlanTiming(delays, false).fits);
  EXPECT_TRUE(PlanTiming(delays, true).fits);
  delays.back() = 200;
  EXPECT_FALSE(PlanTiming(delays, false).fits);
  EXPECT_EQ(PlanTiming(delays, false).frames, 65536u);
  // FLI then comes as near as the frames allow: with two frames for 100 and 200 ms, one
  // frame each of the speed nearest to one of them.
  const TimingPlan two = PlanTiming(std::vector<uint32_t>{100, 200}, true, 2);
  EXPECT_TRUE(two.fits);
  EXPECT_EQ(two.holds, (std::vector<uint32_t>{1, 1}));
}

}  // namespace
}  // namespace flicrun::encode
