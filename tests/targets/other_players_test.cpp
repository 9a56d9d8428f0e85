// The players for the other systems, each run as its users run it (here under qemu-user or
// wine, with no display and no terminal): for the same files and options they end with
// the same messages and the same exit codes as this system's player. The times of /T and
// the code places of run-time errors differ from build to build, and are compared as
// their form only.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "cases.h"
#include "flic/raw_chunks.h"
#include "support/process.h"

namespace flicrun {
namespace {

namespace fs = std::filesystem;

using testing::Load;

// Saved as a program the owner may run.
void SaveProgram(const fs::path& path, const std::vector<uint8_t>& bytes) {
  testing::Save(path, bytes);
  fs::permissions(path, fs::perms::owner_all);
}

// A player of another system and how it is started here.
struct OtherPlayer {
  std::string name;
  std::string program;               // the player itself
  std::vector<std::string> runner;   // what runs it: the emulator and its arguments
  std::string suffix;                // of a file of this system
};

std::vector<OtherPlayer> InstalledOthers() {
  std::vector<OtherPlayer> players;
#ifdef FLICRUN_ARM64_EXE
  players.push_back({"arm64", FLICRUN_ARM64_EXE, {FLICRUN_QEMU_AARCH64, "-L", "/usr/aarch64-linux-gnu"}, ""});
#endif
#ifdef FLICRUN_WINDOWS_EXE
  players.push_back({"windows", FLICRUN_WINDOWS_EXE, {FLICRUN_WINE_RUN, FLICRUN_WINE_PREFIX}, ".exe"});
#endif
  return players;
}

// What a run says, less what differs from build to build by right.
std::string Comparable(std::string text) {
  text = std::regex_replace(text, std::regex("timer=[0-9]+"), "timer=N");
  text = std::regex_replace(text, std::regex("at [0-9A-F]{4}:[0-9A-F]{4}"), "at SSSS:OOOO");
  return text;
}

// One file and the options it is played with.
struct PlayCase {
  std::string name;
  std::vector<uint8_t> animation;  // empty: the player with nothing attached
  std::vector<std::string> options;
  // The player ends reading bytes of the file beyond the animation (its own program, or
  // the trailer, which holds the program's size) and reports them: only the message's
  // kind is the same then.
  bool reads_past_animation = false;
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

// The message's kind: its text up to the first number.
std::string KindOf(const std::string& text) { return text.substr(0, text.find_first_of("0123456789")); }

// Two pictures of 320 x 200 with a gradient palette.
std::vector<uint8_t> SmallAnimation() {
  encode::PictureSequence sequence;
  sequence.width = 320;
  sequence.height = 200;
  sequence.speed = 5;
  encode::Palette palette{};
  for (int i = 0; i < 256; ++i) palette[size_t(i) * 3] = uint8_t(i);
  sequence.palettes.push_back(palette);
  std::vector<uint8_t> picture(320 * 200);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i % 251);
  sequence.pictures.push_back(picture);
  picture[0] = 7;
  sequence.pictures.push_back(picture);
  return encode::Write(encode::AnimationFromPictures(sequence));
}

std::vector<PlayCase> PlayCases() {
  std::vector<PlayCase> runs;
  const std::vector<uint8_t> small = SmallAnimation();
  runs.push_back({"OnePassWithItsTime", small, {"/S0", "/L1", "/T"}});
  runs.push_back({"IllegalParameter", small, {"/X"}});
  runs.push_back({"BadNumber", small, {"/S1X", "/L1"}});
  runs.push_back({"FromFileOnly", small, {"/NOXMS", "/S0", "/L2"}});
  runs.push_back({"NothingAttached", {}, {"/L1"}, true});
  std::vector<uint8_t> cut(small.begin(), small.begin() + 700);
  runs.push_back({"Truncated", cut, {"/S0", "/L1"}});
  // hopper.fli counts more frames than it holds: the last is read from the trailer.
  for (robust::Case& c : robust::SampleCases())
    runs.push_back({"Sample_" + c.name, c.bytes, {"/S0", "/L1"}, c.name == "hopper"});
  return runs;
}

class OtherSystems : public ::testing::TestWithParam<PlayCase> {
 protected:
  void SetUp() override {
    char name[] = "/tmp/flicrun-targets-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The file for `player` (its program, then the animation) at `path`.
  void Write(const std::string& player, const fs::path& path) {
    std::vector<uint8_t> program = Load(player);
    ASSERT_FALSE(program.empty()) << player;
    const PlayCase& run = GetParam();
    SaveProgram(path, run.animation.empty() ? program : encode::SelfPlaying(program, run.animation));
  }

  fs::path dir_;
};

TEST_P(OtherSystems, SayAndEndAsThisSystemsPlayer) {
  const PlayCase& run = GetParam();
  const fs::path here = dir_ / "PLAYER";
  Write(FLICRUN_EXE, here);
  const auto expected = testing::RunWithoutDisplay(here.string(), run.options, dir_, 120);
  ASSERT_EQ(expected.signal, 0);
  for (const OtherPlayer& other : InstalledOthers()) {
    SCOPED_TRACE(other.name);
    const fs::path file = dir_ / ("PLAYER-" + other.name + other.suffix);
    Write(other.program, file);
    std::vector<std::string> args(other.runner.begin() + 1, other.runner.end());
    args.push_back(file.string());
    args.insert(args.end(), run.options.begin(), run.options.end());
    const auto got = testing::RunWithoutDisplay(other.runner[0], args, dir_, 120);
    EXPECT_EQ(got.signal, 0);
    EXPECT_EQ(got.code, expected.code) << got.out << got.err;
    if (run.reads_past_animation) {
      EXPECT_EQ(KindOf(got.out), KindOf(expected.out));
    } else {
      EXPECT_EQ(Comparable(got.out), Comparable(expected.out));
    }
  }
}

#ifdef FLICRUN_ARM64_EXE
// The ARM player in a pseudo-terminal of 80 x 25: it draws on the terminal's alternate
// screen and gives the screen back when play ends.
TEST(Arm64Player, PlaysInATerminalAndGivesItBack) {
  char name[] = "/tmp/flicrun-targets-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const fs::path dir = name;
  const fs::path file = dir / "PLAYER";
  SaveProgram(file, encode::SelfPlaying(Load(FLICRUN_ARM64_EXE), SmallAnimation()));
  winsize size{25, 80, 0, 0};
  int master = -1;
  pid_t child = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("TERM", "xterm-256color", 1);
    execl(FLICRUN_QEMU_AARCH64, FLICRUN_QEMU_AARCH64, "-L", "/usr/aarch64-linux-gnu", file.c_str(), "/S0",
          "/L2", nullptr);
    _exit(127);
  }
  // Read until the player has ended and closed the terminal, within a deadline.
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the other side closed: the player has ended
    seen.append(buffer, size_t(n));
  }
  // The terminal closes a moment before the process has ended.
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    poll(nullptr, 0, 20);
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the player did not end within the deadline";
  }
  close(master);
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const size_t entered = seen.find("\x1b[?1049h"), left = seen.rfind("\x1b[?1049l");
  ASSERT_NE(entered, std::string::npos) << "no picture drawn on the terminal";
  ASSERT_NE(left, std::string::npos) << "the terminal's own screen not given back";
  EXPECT_LT(entered, left);
  EXPECT_GT(left - entered, 1000u) << "hardly anything drawn between";
}
#endif

INSTANTIATE_TEST_SUITE_P(Files, OtherSystems, ::testing::ValuesIn(PlayCases()),
                         [](const ::testing::TestParamInfo<PlayCase>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace flicrun
