// Damaged and hostile files end the player's way: every damaged sample, every animation of
// the fuzz seed corpus and the work-bound attacks, played for one pass without waiting, on
// the usual card and on a card with 4 KiB banks and padded lines, from the replay cache and
// from the file. Under the sanitizer build the same runs show that none of them touches
// memory outside its buffers. (How long they take is the work-bound benchmark's business.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases.h"
#include "support/hostile.h"
#include "support/memory_platform.h"
#include "support/seed_corpus.h"

namespace flicrun::robust {
namespace {

void ExpectCleanEnd(const Case& c, const PlayResult& r) {
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.text_mode) << "the player ended outside text mode";
  if (c.plays_through) {
    EXPECT_EQ(r.output, "");
  } else if (!r.output.empty()) {
    EXPECT_TRUE(IsPlayerMessage(r.output)) << r.output;
  }
}

class CleanEnd : public ::testing::TestWithParam<Case> {};

TEST_P(CleanEnd, OnTheUsualCard) {
  const Case& c = GetParam();
  ExpectCleanEnd(c, PlayAttached(c.bytes.data(), c.bytes.size(), VideoCard::Standard()));
}

TEST_P(CleanEnd, OnAFineGrainedPaddedCard) {
  const Case& c = GetParam();
  ExpectCleanEnd(c, PlayAttached(c.bytes.data(), c.bytes.size(), FineGrainedPaddedCard()));
}

TEST_P(CleanEnd, FromTheFile) {
  const Case& c = GetParam();
  ExpectCleanEnd(c, PlayAttached(c.bytes.data(), c.bytes.size(), FineGrainedPaddedCard(),
                                 {"/S0", "/L1", "/NOXMS"}));
}

TEST_P(CleanEnd, TwoPasses) {
  // The second pass starts again at the second frame, from the cache's first block.
  const Case& c = GetParam();
  ExpectCleanEnd(c, PlayAttached(c.bytes.data(), c.bytes.size(), VideoCard::Standard(), {"/S0", "/L2"}));
}

INSTANTIATE_TEST_SUITE_P(Samples, CleanEnd, ::testing::ValuesIn(SampleCases()), TestName);
INSTANTIATE_TEST_SUITE_P(Seeds, CleanEnd, ::testing::ValuesIn(SeedCases(true)), TestName);

TEST(Samples, AreThere) {
  // The samples are read at run time; without them the table above would pass vacuously.
  EXPECT_GE(SampleCases().size(), 10u) << "no samples under " << FLICRUN_SAMPLES;
}

TEST(Seeds, FuzzFrameCapEndsPlayCleanly) {
  // fuzz_play ends each play with Esc after a number of frames: play must end there, the
  // player's way, on the many-framed seed as on a one-pass one, and not read keys forever.
  std::vector<Seed> seeds = AnimationSeeds();
  for (Seed& h : HostileAnimations(1 << 16)) seeds.push_back(std::move(h));
  int tried = 0;
  for (const Seed& s : seeds) {
    if (s.name != "first-frame-past-the-end" && s.name != "flc-320x200") continue;
    SCOPED_TRACE(s.name);
    ++tried;
    const PlayResult r = PlayAttached(s.bytes.data(), s.bytes.size(), VideoCard::Standard(), {"/S0", "/L1"}, 3);
    // Three frames: a test of the keyboard after each, and one more after Esc was read.
    EXPECT_EQ(r.polls, 4u);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.text_mode);
  }
  EXPECT_EQ(tried, 2);
}

TEST(Seeds, PlayEveryFrame) {
  // A well-formed seed plays all of its frames: one keyboard poll per frame, FrameCount + 1
  // of them in the first pass. A seed that stops early would cover less than it claims.
  for (const Seed& s : AnimationSeeds()) {
    if (!s.plays_through) continue;
    uint16_t frame_count = uint16_t(s.bytes[6] | s.bytes[7] << 8);
    PlayResult r = PlayAttached(s.bytes.data(), s.bytes.size(), VideoCard::Standard());
    EXPECT_EQ(r.polls, frame_count + 1u) << s.name;
  }
}

}  // namespace
}  // namespace flicrun::robust
