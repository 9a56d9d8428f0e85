// The real player in a terminal: a tmux session runs it, keys arrive with send-keys, and
// the terminal's modes (stty -a) are compared before and after every kind of ending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "player_fixture.h"

namespace flicrun {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

class TerminalSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("tmux -V > /dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    char dir_template[] = "/tmp/flicrun-tmux-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir_template));
    dir_ = dir_template;
    socket_ = "flicrun-test-" + std::to_string(::getpid());
  }
  void TearDown() override {
    if (started_) Tmux("kill-server");
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Tmux(const std::string& args) {
    return Shell("tmux -L " + socket_ + " " + args + " 2>&1");
  }

  // Starts the player in a new session; the script records the terminal's modes before
  // and after, the player's process id and its exit code.
  void Start(uint16_t speed_ms, int pictures, const std::string& args) {
    ASSERT_TRUE(fixture::WriteSelfPlaying(fixture::PlayerPath(),
                                          fixture::BarsAnimation(speed_ms, pictures),
                                          dir_ + "/bars"));
    std::ofstream script(dir_ + "/session.sh");
    script << "cd '" << dir_ << "'\n"
           << "unset DISPLAY WAYLAND_DISPLAY\n"
           << "trap true INT\n"
           << "stty -a > before\n"
           << "bash -c 'echo $$ > pid; exec ./bars " << args << "'\n"
           << "echo $? > code.new\n"
           << "stty -a > after\n"
           << "mv code.new code\n"
           << "sleep 600\n";
    script.close();
    Tmux("new-session -d -s play -x 100 -y 40 \"bash '" + dir_ + "/session.sh'\"");
    started_ = true;
  }

  std::string Pane(bool colours) { return Tmux(std::string("capture-pane -p ") + (colours ? "-e " : "") + "-t play"); }

  // Waits for the first frame: the marker's pure red in the pane.
  bool WaitForPicture() {
    for (int i = 0; i < 100; ++i) {
      if (Pane(true).find("2;255;0;0m") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The player's exit code once the session script has seen it end, or -1.
  int WaitForEnd(int seconds = 30) {
    for (int i = 0; i < seconds * 10; ++i) {
      std::string code = ReadFile(dir_ + "/code");
      if (!code.empty()) return std::atoi(code.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

  long Timer() {
    std::string pane = Pane(false);
    size_t at = pane.find("timer=");
    if (at == std::string::npos) return -1;
    return std::atol(pane.c_str() + at + 6);
  }

  void ExpectModesRestored() {
    std::string before = ReadFile(dir_ + "/before"), after = ReadFile(dir_ + "/after");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(before, after);
  }

  std::string dir_;
  std::string socket_;
  bool started_ = false;
};

TEST_F(TerminalSession, KeyOneDropsTheWait) {
  // Nine frames a second apart: 9 s without a key.
  Start(1000, 8, "/L1 /T");
  ASSERT_TRUE(WaitForPicture()) << Pane(false);
  Tmux("send-keys -t play 1");
  ASSERT_EQ(WaitForEnd(), 0);
  long timer = Timer();
  EXPECT_GE(timer, 0) << Pane(false);
  EXPECT_LT(timer, 3000);
  ExpectModesRestored();
}

TEST_F(TerminalSession, KeyNineWaitsHalfASecond) {
  // Five frames 3 s apart: 15 s without a key; with 9 pressed during the first wait, that
  // wait, no wait after the frame that read the key, then three of 500 ms.
  Start(3000, 4, "/L1 /T");
  ASSERT_TRUE(WaitForPicture()) << Pane(false);
  Tmux("send-keys -t play 9");
  ASSERT_EQ(WaitForEnd(), 0);
  long timer = Timer();
  EXPECT_GE(timer, 4000) << Pane(false);
  EXPECT_LT(timer, 8000);
  ExpectModesRestored();
}

TEST_F(TerminalSession, EscEndsPlayAndTheTimerLineIsOnTheNormalScreen) {
  Start(100, 4, "/T");
  ASSERT_TRUE(WaitForPicture()) << Pane(false);
  Tmux("send-keys -t play Escape");
  ASSERT_EQ(WaitForEnd(10), 0);
  EXPECT_GE(Timer(), 0) << Pane(false);
  // Back on the normal screen: no picture left in the pane.
  EXPECT_EQ(Pane(true).find("2;255;0;0m"), std::string::npos);
  ExpectModesRestored();
}

TEST_F(TerminalSession, CtrlCIsTheBreakKey) {
  Start(100, 4, "");
  ASSERT_TRUE(WaitForPicture()) << Pane(false);
  Tmux("send-keys -t play C-c");
  ASSERT_EQ(WaitForEnd(10), 255);
  EXPECT_NE(Pane(false).find("^C"), std::string::npos) << Pane(false);
  ExpectModesRestored();
}

TEST_F(TerminalSession, SigtermGivesTheTerminalBack) {
  Start(100, 4, "");
  ASSERT_TRUE(WaitForPicture()) << Pane(false);
  std::string pid = ReadFile(dir_ + "/pid");
  ASSERT_GT(std::atoi(pid.c_str()), 0);
  ASSERT_EQ(::kill(pid_t(std::atoi(pid.c_str())), SIGTERM), 0);
  ASSERT_EQ(WaitForEnd(10), 128 + SIGTERM);
  EXPECT_EQ(Pane(true).find("2;255;0;0m"), std::string::npos);
  ExpectModesRestored();
}

}  // namespace
}  // namespace flicrun
