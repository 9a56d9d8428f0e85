// Damaged and hostile files end the player's way: every damaged sample, every animation of
// the fuzz seed corpus and the work-bound attacks, played for one pass without waiting, on
// the usual card and on a card with 4 KiB banks and padded lines, from the replay cache and
// from the file. Under the sanitizer build the same runs show that none of them touches
// memory outside its buffers. (How long they take is the work-bound benchmark's business.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostile.h"
#include "memory_platform.h"
#include "seed_corpus.h"

namespace flicrun::robust {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::string name;
  std::vector<uint8_t> bytes;
  bool plays_through = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> Samples() {
  std::vector<Case> out;
  const fs::path root = FLICRUN_SAMPLES;
  for (const fs::path& dir : {root, root / "bad"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::string name = (dir == root ? "" : "bad_") + entry.path().stem().string();
      // Of the good samples, hopper has no ring frame: its pass ends at the frame after.
      out.push_back({name, std::move(bytes), name == "2422"});
    }
  }
  return out;
}

std::vector<Case> Seeds() {
  std::vector<Case> out;
  for (Seed& s : AnimationSeeds()) out.push_back({s.name, std::move(s.bytes), s.plays_through});
  for (Seed& s : HostileAnimations(16 << 10)) out.push_back({s.name, std::move(s.bytes), false});
  return out;
}

std::string TestName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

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

INSTANTIATE_TEST_SUITE_P(Samples, CleanEnd, ::testing::ValuesIn(Samples()), TestName);
INSTANTIATE_TEST_SUITE_P(Seeds, CleanEnd, ::testing::ValuesIn(Seeds()), TestName);

TEST(Samples, AreThere) {
  // The samples are read at run time; without them the table above would pass vacuously.
  EXPECT_GE(Samples().size(), 10u) << "no samples under " << FLICRUN_SAMPLES;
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
