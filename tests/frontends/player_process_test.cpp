// The real player with no display and its output in a pipe: the headless front end, its
// timing, its messages and its endings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "player_fixture.h"

namespace flicrun {
namespace {

struct Ended {
  int status = 0;
  std::string output;
};

class HeadlessPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/flicrun-headless-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir_template));
    dir_ = dir_template;
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  std::string Make(uint16_t speed, int pictures) {
    std::string path = dir_ + "/bars";
    EXPECT_TRUE(fixture::WriteSelfPlaying(fixture::PlayerPath(), fixture::BarsAnimation(speed, pictures), path));
    return path;
  }

  // Starts the player with no display and no terminal, standard input from /dev/null and
  // standard output into a pipe.
  void Start(const std::string& path, std::vector<std::string> args) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::setsid();  // no controlling terminal: the player would draw on it
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[0]);
      ::close(fds[1]);
      FILE* in = std::freopen("/dev/null", "r", stdin);
      (void)in;
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      // The break key as a user has it, even where the tests were started with it ignored
      // (a shell's background job): the player keeps an ignored signal ignored.
      ::signal(SIGINT, SIG_DFL);
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_fd_ = fds[0];
  }
  // Waits until the player catches `signal_number`, that is until its start-up has
  // installed its handlers (the process's status shows them); false after the deadline.
  bool WaitCatching(int signal_number) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const unsigned long long bit = 1ull << (signal_number - 1);
    const std::string status_path = "/proc/" + std::to_string(child_) + "/status";
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream status(status_path);
      std::string line;
      while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) & bit))
          return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  Ended Finish() {
    Ended e;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out_fd_, buffer, sizeof buffer)) > 0) e.output.append(buffer, size_t(n));
    ::close(out_fd_);
    ::waitpid(child_, &e.status, 0);
    child_ = -1;
    return e;
  }

  std::string dir_;
  pid_t child_ = -1;
  int out_fd_ = -1;
};

TEST_F(HeadlessPlayer, PlaysAtTheAnimationsSpeed) {
  // Six frames (five pictures and the ring), each followed by a wait of 40 ms.
  Start(Make(40, 5), {"/L1", "/T"});
  Ended e = Finish();
  ASSERT_TRUE(WIFEXITED(e.status));
  EXPECT_EQ(WEXITSTATUS(e.status), 0);
  ASSERT_EQ(e.output.rfind("timer=", 0), 0u) << e.output;
  long timer = std::atol(e.output.c_str() + 6);
  EXPECT_GE(timer, 238);
  EXPECT_LT(timer, 400);
}

TEST_F(HeadlessPlayer, MessagesGoToStandardOutput) {
  Start(Make(40, 1), {"/X"});
  Ended e = Finish();
  ASSERT_TRUE(WIFEXITED(e.status));
  EXPECT_EQ(WEXITSTATUS(e.status), 0);
  EXPECT_NE(e.output.find("Illegal parameter: /X"), std::string::npos) << e.output;
}

TEST_F(HeadlessPlayer, InterruptIsTheBreakKey) {
  Start(Make(100, 4), {});
  ASSERT_TRUE(WaitCatching(SIGINT));
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(child_, SIGINT), 0);
  Ended e = Finish();
  ASSERT_TRUE(WIFEXITED(e.status)) << e.status;
  EXPECT_EQ(WEXITSTATUS(e.status), 255);
  EXPECT_EQ(e.output, "^C\n");
  // Within a few frames; the bound is loose so that a busy machine cannot reach it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(HeadlessPlayer, BreakEndsPromptlyInALongWait) {
  // A frame delay of 30 s: the player would see the break key only after it.
  Start(Make(30000, 1), {});
  ASSERT_TRUE(WaitCatching(SIGINT));
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(child_, SIGINT), 0);
  Ended e = Finish();
  ASSERT_TRUE(WIFEXITED(e.status)) << e.status;
  EXPECT_EQ(WEXITSTATUS(e.status), 255);
  EXPECT_EQ(e.output, "^C\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(HeadlessPlayer, SigtermEndsItBySigterm) {
  Start(Make(100, 4), {});
  ASSERT_TRUE(WaitCatching(SIGTERM));
  ASSERT_EQ(::kill(child_, SIGTERM), 0);
  Ended e = Finish();
  ASSERT_TRUE(WIFSIGNALED(e.status)) << e.status;
  EXPECT_EQ(WTERMSIG(e.status), SIGTERM);
}

}  // namespace
}  // namespace flicrun

namespace flicrun {
namespace {

TEST_F(HeadlessPlayer, HangupIgnoredByNohupStaysIgnored) {
  signal(SIGHUP, SIG_IGN);  // inherited by the player, as nohup leaves it
  Start(Make(100, 4), {"/T"});
  signal(SIGHUP, SIG_DFL);
  ASSERT_TRUE(WaitCatching(SIGINT));
  // Both sent at once: a hangup that was not ignored would come first and end it.
  ASSERT_EQ(::kill(child_, SIGHUP), 0);
  ASSERT_EQ(::kill(child_, SIGINT), 0);
  Ended e = Finish();
  ASSERT_TRUE(WIFEXITED(e.status)) << e.status;
  EXPECT_EQ(WEXITSTATUS(e.status), 255);  // still playing when the break key came
}

}  // namespace
}  // namespace flicrun
