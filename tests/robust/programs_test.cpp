// The programs themselves on every damaged sample and fuzz seed: the self-playing player
// (the real flicrun binary with the animation attached) ends with exit code 0, and
// `flicpack frames` exports or says why, neither killed by a signal nor with a sanitizer
// report (in the sanitizer build the programs are instrumented as well).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cases.h"
#include "flic/raw_chunks.h"
#include "support/process.h"

namespace flicrun::robust {
namespace {

namespace fs = std::filesystem;

using Outcome = flicrun::testing::ProcessOutcome;

using testing::Save;

bool MentionsASanitizer(const std::string& text) {
  return text.find("Sanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos;
}

class Programs : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    char name[] = "/tmp/flicrun-robust-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a program with no display and no terminal; one that runs on past two minutes is
  // ended by its alarm, which the test reports as a hang.
  Outcome Exec(const std::string& program, const std::vector<std::string>& args) {
    return flicrun::testing::RunWithoutDisplay(program, args, dir_, 120);
  }

  fs::path dir_;
};

using PlayerPrograms = Programs;
using FlicpackPrograms = Programs;

TEST_P(PlayerPrograms, EndWithExitCodeZero) {
  const Case& c = GetParam();
  std::vector<uint8_t> player = flicrun::testing::Load(FLICRUN_EXE);
  ASSERT_FALSE(player.empty());
  fs::path file = dir_ / "PLAYER";
  Save(file, encode::SelfPlaying(player, c.bytes));
  fs::permissions(file, fs::perms::owner_all);
  Outcome r = Exec(file.string(), {"/S0", "/L1"});
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_FALSE(MentionsASanitizer(r.err)) << r.err;
  if (c.plays_through) {
    EXPECT_EQ(r.out, "");
  }
}

TEST_P(FlicpackPrograms, FramesExportsOrSaysWhy) {
  const Case& c = GetParam();
  fs::path file = dir_ / "in.flc";
  Save(file, c.bytes);
  Outcome r = Exec(FLICPACK_EXE, {"frames", file.string(), "-o", (dir_ / "frames").string()});
  EXPECT_EQ(r.signal, 0) << r.err;
  if (r.code != 0) {
    EXPECT_EQ(r.err.rfind("flicpack frames: ", 0), 0u) << r.err;
  }
  EXPECT_FALSE(MentionsASanitizer(r.err)) << r.err;
  if (c.plays_through) {
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "frames" / "00000.png"));
  }
}

// The same through the video writer: what the player shows of a hostile file is still
// pictures of the screen's size, whatever the file says.
TEST_P(FlicpackPrograms, VideoExportsOrSaysWhy) {
  const Case& c = GetParam();
  fs::path file = dir_ / "in.flc";
  Save(file, c.bytes);
  fs::path out = dir_ / "out.mkv";
  Outcome r = Exec(FLICPACK_EXE, {"export", file.string(), "-o", out.string()});
  EXPECT_EQ(r.signal, 0) << r.err;
  if (r.code != 0) {
    EXPECT_EQ(r.err.rfind("flicpack export: ", 0), 0u) << r.err;
  }
  EXPECT_FALSE(MentionsASanitizer(r.err)) << r.err;
  if (c.plays_through) {
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(out));
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, PlayerPrograms, ::testing::ValuesIn(SampleCases()), TestName);
INSTANTIATE_TEST_SUITE_P(Seeds, PlayerPrograms, ::testing::ValuesIn(SeedCases(true)), TestName);
INSTANTIATE_TEST_SUITE_P(Samples, FlicpackPrograms, ::testing::ValuesIn(SampleCases()), TestName);
// Without the attacks: some of them run 65536 frames, which is a lot of pictures to write.
INSTANTIATE_TEST_SUITE_P(Seeds, FlicpackPrograms, ::testing::ValuesIn(SeedCases(false)), TestName);

}  // namespace
}  // namespace flicrun::robust
