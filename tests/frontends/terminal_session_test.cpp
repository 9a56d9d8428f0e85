// The real player in a terminal: a tmux session runs it, keys arrive with send-keys, and
// the terminal's modes (stty -a) are compared before and after every kind of ending.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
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

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Generous: the machines running the tests are shared and often busy.
constexpr milliseconds kShown{20000};
constexpr milliseconds kEnded{30000};

// How the player is started in the pane.
struct Launch {
  std::string args;
  std::string term = "xterm-256color";
  std::string colorterm = "truecolor";  // empty: not set
  std::string redirect;                 // of the player's output: " > log"
  std::string pipe;                     // the player's output piped: " | cat"
};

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

  // Starts the player in a new session, under a shell with job control as a user has it;
  // the script records the terminal's modes before and after (and while the player is
  // stopped, when it is), the player's process id, its exit code and all the pane shows.
  void Start(uint16_t speed_ms, int pictures, const Launch& launch) {
    ASSERT_TRUE(fixture::WriteSelfPlaying(fixture::PlayerPath(),
                                          fixture::BarsAnimation(speed_ms, pictures),
                                          dir_ + "/bars"));
    std::ofstream script(dir_ + "/session.sh");
    script << "cd '" << dir_ << "'\n"
           << "set -m\n"
           << "unset DISPLAY WAYLAND_DISPLAY\n"
           << "export TERM=" << launch.term << "\n"
           << (launch.colorterm.empty() ? "unset COLORTERM\n"
                                        : "export COLORTERM=" + launch.colorterm + "\n")
           << "tmux pipe-pane -o \"cat >> '" << dir_ << "/pane.log'\"\n"
           << "trap true INT\n"
           << "stty -a > before\n"
           << "bash -c 'echo $$ > pid; exec ./bars " << launch.args << launch.redirect << "'"
           << launch.pipe << "\n"
           // (A stopped job has no pipe statuses, only its own.)
           << (launch.pipe.empty() ? "code=$?\n" : "code=${PIPESTATUS[0]}\n")
           << fixture::kSessionScriptEnd;
    script.close();
    Tmux("new-session -d -s play -x 100 -y 40 \"bash '" + dir_ + "/session.sh'\"");
    started_ = true;
  }

  std::string Pane(bool colours) { return Tmux(std::string("capture-pane -p ") + (colours ? "-e " : "") + "-t play"); }

  // Looks at `done` until it holds or the time is up.
  static bool Until(const std::function<bool()>& done, milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
      if (done()) return true;
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  // Waits for the marker's colour in the pane: pure red as the terminal has it.
  bool WaitForPicture(const std::string& red = "2;255;0;0m") {
    return Until([&] { return Pane(true).find(red) != std::string::npos; }, kShown);
  }

  // The player's exit code once the session script has seen it end, or -1.
  int WaitForEnd(milliseconds limit = kEnded) {
    std::string code;
    Until([&] { return !(code = ReadFile(dir_ + "/code")).empty(); }, limit);
    return code.empty() ? -1 : std::atoi(code.c_str());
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
  Start(1000, 8, {"/L1 /T"});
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
  Start(3000, 4, {"/L1 /T"});
  ASSERT_TRUE(WaitForPicture()) << Pane(false);
  Tmux("send-keys -t play 9");
  ASSERT_EQ(WaitForEnd(), 0);
  long timer = Timer();
  EXPECT_GE(timer, 4000) << Pane(false);
  EXPECT_LT(timer, 8000);
  ExpectModesRestored();
}

TEST_F(TerminalSession, EscEndsPlayAndTheTimerLineIsOnTheNormalScreen) {
  Start(100, 4, {"/T"});
  ASSERT_TRUE(WaitForPicture()) << Pane(false);
  Tmux("send-keys -t play Escape");
  ASSERT_EQ(WaitForEnd(), 0);
  EXPECT_GE(Timer(), 0) << Pane(false);
  // Back on the normal screen: no picture left in the pane.
  EXPECT_EQ(Pane(true).find("2;255;0;0m"), std::string::npos);
  ExpectModesRestored();
}

TEST_F(TerminalSession, CtrlCIsTheBreakKey) {
  Start(100, 4, {""});
  ASSERT_TRUE(WaitForPicture()) << Pane(false);
  Tmux("send-keys -t play C-c");
  ASSERT_EQ(WaitForEnd(), 255);
  EXPECT_NE(Pane(false).find("^C"), std::string::npos) << Pane(false);
  ExpectModesRestored();
}

TEST_F(TerminalSession, SigtermGivesTheTerminalBack) {
  Start(100, 4, {""});
  ASSERT_TRUE(WaitForPicture()) << Pane(false);
  std::string pid = ReadFile(dir_ + "/pid");
  ASSERT_GT(std::atoi(pid.c_str()), 0);
  ASSERT_EQ(::kill(pid_t(std::atoi(pid.c_str())), SIGTERM), 0);
  ASSERT_EQ(WaitForEnd(), 128 + SIGTERM);
  EXPECT_EQ(Pane(true).find("2;255;0;0m"), std::string::npos);
  ExpectModesRestored();
}

// Output into a file or a pipe: the picture and the keys on the terminal all the same, the
// messages where the output was sent.
TEST_F(TerminalSession, OutputIntoAFileStillDrawsOnTheTerminal) {
  Launch launch{"/T"};
  launch.redirect = " > log";
  Start(100, 4, launch);
  ASSERT_TRUE(WaitForPicture()) << Pane(false);
  Tmux("send-keys -t play Escape");
  ASSERT_EQ(WaitForEnd(), 0);
  EXPECT_EQ(ReadFile(dir_ + "/log").rfind("timer=", 0), 0u) << ReadFile(dir_ + "/log");
  EXPECT_EQ(Pane(false).find("timer="), std::string::npos) << Pane(false);
  EXPECT_EQ(Pane(true).find("2;255;0;0m"), std::string::npos);
  // Esc was read as a key, not echoed.
  EXPECT_EQ(Pane(false).find("^["), std::string::npos) << Pane(false);
  ExpectModesRestored();
}

TEST_F(TerminalSession, OutputIntoAPipeStillDrawsOnTheTerminal) {
  Launch launch{"/T"};
  launch.pipe = " | cat";
  Start(100, 4, launch);
  ASSERT_TRUE(WaitForPicture()) << Pane(false);
  Tmux("send-keys -t play Escape");
  ASSERT_EQ(WaitForEnd(), 0);
  // Through cat, after the player has left the picture.
  EXPECT_TRUE(Until([&] { return Timer() >= 0; }, kShown)) << Pane(false);
  EXPECT_EQ(Pane(true).find("2;255;0;0m"), std::string::npos);
  ExpectModesRestored();
}

// The marker's pure red as each kind of terminal is told it.
TEST_F(TerminalSession, ColoursAsTheTerminalHasThem) {
  struct Case {
    const char* term;
    const char* colorterm;
    const char* red;
  };
  for (const Case& c : {Case{"xterm-256color", "", "5;196m"}, Case{"xterm", "", "[101m"},
                        Case{"xterm", "24bit", "2;255;0;0m"}}) {
    SCOPED_TRACE(std::string(c.term) + " " + c.colorterm);
    Launch launch{"/T"};
    launch.term = c.term;
    launch.colorterm = c.colorterm;
    Start(100, 4, launch);
    ASSERT_TRUE(WaitForPicture(c.red)) << Pane(true);
    if (std::string(c.red) != "2;255;0;0m") {
      EXPECT_EQ(Pane(true).find(";2;"), std::string::npos) << "24-bit colour sent";
    }
    Tmux("send-keys -t play Escape");
    ASSERT_EQ(WaitForEnd(), 0);
    ExpectModesRestored();
    Tmux("kill-server");
    std::system(("rm -f '" + dir_ + "/code' '" + dir_ + "/pane.log'").c_str());
  }
}

// A terminal that cannot show a picture gets none: play goes on, as without a terminal.
TEST_F(TerminalSession, DumbTerminalGetsNoPicture) {
  Launch launch{"/L1 /T"};
  launch.term = "dumb";
  Start(50, 4, launch);
  ASSERT_EQ(WaitForEnd(), 0);
  std::string log;
  ASSERT_TRUE(Until([&] { return (log = ReadFile(dir_ + "/pane.log")).find("timer=") != std::string::npos; },
                    kShown)) << log;
  EXPECT_EQ(log.find("\x1b[?1049h"), std::string::npos);
  EXPECT_EQ(log.find("255;0;0"), std::string::npos);
  ExpectModesRestored();
}

// Ctrl-Z stops the player with the terminal given back; `fg` draws the picture again and
// play goes on with its keys.
TEST_F(TerminalSession, CtrlZSuspendsAndTheShellGetsItsTerminal) {
  Start(100, 4, {"/T"});
  ASSERT_TRUE(WaitForPicture()) << Pane(false);
  Tmux("send-keys -t play C-z");
  ASSERT_TRUE(Until([&] { return ::access((dir_ + "/stopped").c_str(), F_OK) == 0; }, kShown))
      << Pane(false);
  EXPECT_EQ(ReadFile(dir_ + "/during"), ReadFile(dir_ + "/before"));
  EXPECT_EQ(Pane(true).find("2;255;0;0m"), std::string::npos) << "picture left on the screen";
  EXPECT_EQ(Tmux("display -p -t play '#{alternate_on}'"), "0\n");
  std::ofstream(dir_ + "/go").close();
  ASSERT_TRUE(WaitForPicture()) << Pane(false);
  EXPECT_EQ(Tmux("display -p -t play '#{alternate_on}'"), "1\n");
  Tmux("send-keys -t play Escape");
  ASSERT_EQ(WaitForEnd(), 0);
  EXPECT_GE(Timer(), 0) << Pane(false);
  ExpectModesRestored();
}

}  // namespace
}  // namespace flicrun
