// The real player on a pseudo-terminal with TERM=xterm, the test being the terminal: it
// answers the player's questions, waits for the picture and types keys at set points of
// play, then reads the timing line. Keys are read between frames, the wait is never cut
// short, Esc ends play at the frame that reads it, and no escape sequence is taken for
// Esc or a digit.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "player_fixture.h"

namespace flicrun {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Eleven frames (ten pictures and the ring) at 1500 ms: long enough that keys typed once
// the first picture is shown are read at the first or the second frame's poll on a busy
// machine too.
constexpr uint16_t kDelay = 1500;
constexpr int kPictures = 10;
// Generous: the machines running the tests are shared and often busy.
constexpr milliseconds kDeadline{30000};

// When the keys are typed.
enum class When {
  kWithTheAnswer,  // in one write with the answer to the player's questions: just
                   // before the first frame's poll
  kInTheFirstWait, // once the first picture is on the terminal: in the first frame's wait,
                   // or just before its poll reads the keys
};

// Timer values from `from` to below `to`.
struct Span {
  long from, to;
  bool Holds(long t) const { return t >= from && t < to; }
};

struct KeysCase {
  const char* name;
  When when;
  std::string keys;
  // The timer when the keys are read at the first frame's poll (they came before it: the
  // picture is on the terminal a moment before that poll reads the keys), and when they are
  // read at the second's.
  Span first_poll;
  Span second_poll;
};

void PrintTo(const KeysCase& c, std::ostream* os) { *os << c.name; }

class TermPlayerKeys : public ::testing::TestWithParam<KeysCase> {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/flicrun-term-keys-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir_template));
    dir_ = dir_template;
    path_ = dir_ + "/bars";
    ASSERT_TRUE(fixture::WriteSelfPlaying(fixture::PlayerPath(),
                                          fixture::BarsAnimation(kDelay, kPictures), path_));
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  void Start() {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    child_ = ::forkpty(&master_, nullptr, nullptr, &size);
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::setenv("TERM", "xterm", 1);
      for (const char* name : {"COLORTERM", "DISPLAY", "WAYLAND_DISPLAY", "TMUX", "STY",
                               "FLICRUN_TERM_GRAPHICS", "SSH_CONNECTION"})
        ::unsetenv(name);
      ::execl(path_.c_str(), path_.c_str(), "/L1", "/T", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }

  // Reads what the player writes until `what` is in it; false at the deadline or the end.
  bool ReadUntil(const std::string& what) {
    const auto end = Clock::now() + kDeadline;
    while (output_.find(what, seen_) == std::string::npos) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
      if (left <= 0 || !ReadSome(int(left))) return false;
    }
    seen_ = output_.find(what, seen_) + what.size();
    return true;
  }
  bool ReadSome(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // the player has ended and the terminal closed
    output_.append(buffer, size_t(n));
    return true;
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  // The exit status once the player has ended, and the timing line it wrote.
  int Finish(long& timer) {
    const auto end = Clock::now() + kDeadline;
    int status = -1;
    while (::waitpid(child_, &status, WNOHANG) != child_) {
      if (Clock::now() >= end) return -1;
      ReadSome(20);
    }
    child_ = -1;
    while (ReadSome(0)) {
    }
    const size_t at = output_.find("timer=");
    timer = at == std::string::npos ? -1 : std::atol(output_.c_str() + at + 6);
    return status;
  }

  std::string dir_, path_;
  pid_t child_ = -1;
  int master_ = -1;
  std::string output_;
  size_t seen_ = 0;
};

TEST_P(TermPlayerKeys, KeysTakeEffectBetweenFrames) {
  const KeysCase& c = GetParam();
  Start();
  // The player asks the terminal what it draws; an xterm without pictures answers.
  ASSERT_TRUE(ReadUntil("\x1b[c")) << output_;
  if (c.when == When::kWithTheAnswer) {
    Type("\x1b[?62;22c" + c.keys);
  } else {
    Type("\x1b[?62;22c");
    // The first picture, in half blocks on the alternate screen: play is in the first wait.
    ASSERT_TRUE(ReadUntil("\x1b[?1049h")) << output_;
    ASSERT_TRUE(ReadUntil("\xe2\x96\x80")) << output_;
    Type(c.keys);
  }
  long timer = -1;
  const int status = Finish(timer);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_GE(timer, 0) << output_;
  EXPECT_TRUE(c.first_poll.Holds(timer) || c.second_poll.Holds(timer))
      << "timer=" << timer << ", due from " << c.first_poll.from << " to below " << c.first_poll.to
      << " or from " << c.second_poll.from << " to below " << c.second_poll.to;
}

// Waits of 42 ms (the key 3) after the poll that reads the keys: ten after the first
// frame's, nine after the second's. The slack is less than the 500 ms of 9, and less than
// the first frame's wait.
constexpr long kSlack = 450;
constexpr Span kEndsAtFirst{0, kSlack}, kEndsAtSecond{kDelay, kDelay + kSlack};
constexpr Span kTenOf42{10 * 42, 10 * 42 + kSlack}, kNineOf42{kDelay + 9 * 42, kDelay + 9 * 42 + kSlack};

INSTANTIATE_TEST_SUITE_P(
    Keys, TermPlayerKeys,
    ::testing::Values(
        // Typed once the first picture is shown: read at the second frame's poll, after the
        // whole wait (or at the first's, when they come before it has read the keys). Esc
        // with a digit ends play there; the digit's delay never comes.
        KeysCase{"esc", When::kInTheFirstWait, "\x1b", kEndsAtFirst, kEndsAtSecond},
        KeysCase{"x_then_esc", When::kInTheFirstWait, "x\x1b", kEndsAtFirst, kEndsAtSecond},
        KeysCase{"three_then_esc", When::kInTheFirstWait, "3\x1b", kEndsAtFirst, kEndsAtSecond},
        KeysCase{"nine_then_esc", When::kInTheFirstWait, "9\x1b", kEndsAtFirst, kEndsAtSecond},
        // A cursor key after a digit is no Esc: play goes on, with waits of 42 ms.
        KeysCase{"three_then_up", When::kInTheFirstWait, "3\x1b[A", kTenOf42, kNineOf42},
        KeysCase{"three_then_up_ss3", When::kInTheFirstWait, "3\x1bOA", kTenOf42, kNineOf42},
        KeysCase{"three_then_alt_up", When::kInTheFirstWait, "3\x1b\x1b[A", kTenOf42, kNineOf42},
        // Typed just as play starts: the Esc is not known as one at the first poll. The
        // keys are read together, at that poll (play ends at once) or at the next, never
        // the digit first and the Esc a frame later (500 ms on).
        KeysCase{"nine_then_esc_as_play_starts", When::kWithTheAnswer, "9\x1b", kEndsAtFirst, kEndsAtSecond},
        KeysCase{"esc_as_play_starts", When::kWithTheAnswer, "\x1b", kEndsAtFirst, kEndsAtSecond},
        KeysCase{"three_then_up_as_play_starts", When::kWithTheAnswer, "3\x1b[A", kTenOf42, kNineOf42}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace flicrun
