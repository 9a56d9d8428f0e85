// Asking the terminal what it draws, against a scripted terminal on a pseudo-terminal:
// each answer, in one piece or many, none at all, and keys pressed meanwhile. Whatever
// comes, nothing of the answers is left in the input or given as keys.
#include "platform/term/term_probe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_clock.h"

namespace flicrun {
namespace {

using Clock = std::chrono::steady_clock;

// A terminal that reads the questions and, once the last of a round (the device
// attributes) has come, sends its answer pieces one at a time, each after the one before
// has been read; then the same for a second round of questions, if any comes.
class ScriptedTerminal {
 public:
  ScriptedTerminal(std::vector<std::string> pieces, bool pixel_size = true,
                   std::vector<std::string> second_round = {})
      : rounds_{std::move(pieces), std::move(second_round)} {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    if (pixel_size) {
      size.ws_xpixel = 800;
      size.ws_ypixel = 480;
    }
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    termios raw{};
    ::tcgetattr(slave_, &raw);
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO | IEXTEN));
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(slave_, TCSANOW, &raw);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedTerminal() {
    stop_ = true;
    thread_.join();
    ::close(master_);
    ::close(slave_);
  }
  int slave() const { return slave_; }
  // What the program asked, once its first round of questions is in.
  std::string Asked() {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (rounds_asked_ < 1 && Clock::now() < end) ::poll(nullptr, 0, 5);
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  // Everything asked so far.
  std::string AllAsked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  // Sends more, as a terminal answering late would.
  void Send(const std::string& bytes) { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Whether every piece has been sent and read, once that is so (or after ten seconds).
  bool AllSent() const {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!sent_all_ && Clock::now() < end) ::poll(nullptr, 0, 5);
    return sent_all_;
  }
  // How many rounds of questions have ended (each with the cursor put back).
  size_t Rounds() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (size_t at = asked_.find(kRoundEnd); at != std::string::npos; at = asked_.find(kRoundEnd, at + 1)) ++n;
    return n;
  }

  // Bytes waiting to be read on the program's side.
  int Unread() const {
    int n = 0;
    ::ioctl(slave_, FIONREAD, &n);
    return n;
  }

 private:
  void Run() {
    char buffer[512];
    for (size_t round = 0; round < 2; ++round) {
      while (!stop_ && Rounds() <= round) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        asked_.append(buffer, size_t(n));
      }
      if (stop_) return;
      rounds_asked_ = round + 1;
      for (const std::string& piece : rounds_[round]) {
        if (stop_) return;
        Send(piece);
        // The next piece only once this one has been read: a separate read each.
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!stop_ && Unread() > 0 && Clock::now() < end) ::poll(nullptr, 0, 1);
      }
      if (round == 0) sent_all_ = true;
    }
  }

  static constexpr char kRoundEnd[] = "\x1b[c\x1b" "8\x1b[J";
  std::vector<std::string> rounds_[2];
  std::mutex mutex_;
  std::atomic<size_t> rounds_asked_{0};
  int master_ = -1, slave_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false}, sent_all_{false};
  std::string asked_;
};

std::vector<uint8_t> Keys(KeyDecoder& keys) {
  keys.Settle(MonotonicMicros() + KeyDecoder::kEscapeWaitMicros);
  std::vector<uint8_t> out;
  while (keys.KeyWaiting()) out.push_back(keys.ReadKey());
  return out;
}

// Long enough that an answer always comes in time on a busy machine; the probe ends as
// soon as the attributes are in.
constexpr uint64_t kPatient = 10000000;

struct ProbeCase {
  const char* name;
  std::vector<std::string> pieces;
  bool pixel_size;  // the window size report has the pixels
  TermGraphics graphics;
  int cell_width, cell_height;
  std::vector<uint8_t> keys;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ProbeTable : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTable, ChoosesWhatTheTerminalAnswers) {
  const ProbeCase& c = GetParam();
  ScriptedTerminal terminal(c.pieces, c.pixel_size);
  KeyDecoder keys;
  const TermProbe probe = ProbeTerminal(terminal.slave(), terminal.slave(), keys, false, kPatient);
  EXPECT_EQ(int(probe.graphics), int(c.graphics));
  if (c.graphics != TermGraphics::kBlocks) {
    EXPECT_EQ(probe.cell_width, c.cell_width);
    EXPECT_EQ(probe.cell_height, c.cell_height);
  }
  EXPECT_TRUE(terminal.AllSent());
  EXPECT_EQ(terminal.Unread(), 0) << "answer left in the input";
  EXPECT_EQ(Keys(keys), c.keys);
  const std::string asked = terminal.Asked();
  // The cursor saved first and put back last, its line's rest cleared.
  EXPECT_EQ(asked.rfind("\x1b" "7\x1b_Gi=31,", 0), 0u) << asked;
  EXPECT_TRUE(asked.ends_with("\x1b[c\x1b" "8\x1b[J")) << asked;
  // The cell size is asked only where the window size report lacks it.
  EXPECT_EQ(asked.find("\x1b[16t") != std::string::npos, !c.pixel_size);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProbeTable,
    ::testing::Values(
        ProbeCase{"kitty", {"\x1b_Gi=31;OK\x1b\\\x1b[?62;22c"}, true, TermGraphics::kKitty, 10, 20, {}},
        ProbeCase{"kitty_before_sixel", {"\x1b_Gi=31;OK\x1b\\\x1b[?62;4;22c"}, true, TermGraphics::kKitty, 10, 20, {}},
        ProbeCase{"sixel", {"\x1b[?63;1;2;4;6;9;15;22c"}, true, TermGraphics::kSixel, 10, 20, {}},
        ProbeCase{"attributes_only", {"\x1b[?62;22c"}, true, TermGraphics::kBlocks, 0, 0, {}},
        ProbeCase{"split_across_reads",
                  {"\x1b_G", "i=31;", "OK\x1b", "\\\x1b", "[?6", "2;4", "c"}, true, TermGraphics::kKitty, 10, 20, {}},
        ProbeCase{"cell_size_asked", {"\x1b[6;16;8t\x1b[?62;4c"}, false, TermGraphics::kSixel, 8, 16, {}},
        ProbeCase{"no_cell_size_no_pixels", {"\x1b[?62;4c"}, false, TermGraphics::kBlocks, 0, 0, {}},
        ProbeCase{"keys_pressed_meanwhile", {"7", "\x1b_Gi=31;OK\x1b\\", "8\x1b[?62c"}, true,
                  TermGraphics::kKitty, 10, 20, {'7', '8'}}),
    [](const auto& info) { return std::string(info.param.name); });

// Shared memory is asked of a kitty terminal only, in a second round: the object named
// (base64) in the question, which is gone afterwards whatever the answer.
TEST(Probe, SharedMemoryAskedOfKittyOnly) {
  struct Case {
    std::vector<std::string> first, second;
    size_t rounds;
    bool shared;
  };
  for (const Case& c : {Case{{"\x1b_Gi=31;OK\x1b\\\x1b[?62c"}, {"\x1b_Gi=32;OK\x1b\\\x1b[?62c"}, 2, true},
                        Case{{"\x1b_Gi=31;OK\x1b\\\x1b[?62c"}, {"\x1b_Gi=32;EBADF:no\x1b\\\x1b[?62c"}, 2, false},
                        Case{{"\x1b[?62;4c"}, {}, 1, false}}) {
    ScriptedTerminal terminal(c.first, true, c.second);
    KeyDecoder keys;
    const TermProbe probe = ProbeTerminal(terminal.slave(), terminal.slave(), keys, true, kPatient);
    EXPECT_EQ(probe.shared_memory, c.shared);
    EXPECT_EQ(terminal.Rounds(), c.rounds);
    const std::string asked = terminal.AllAsked();
    EXPECT_EQ(asked.find("t=s") != std::string::npos, c.rounds == 2) << asked;
    const std::string name = "/dev/shm/flicrun-probe-" + std::to_string(::getpid());
    EXPECT_NE(::access(name.c_str(), F_OK), 0) << "shared object left behind";
    EXPECT_EQ(Keys(keys), std::vector<uint8_t>{});
  }
}

// A sixel terminal that says how many colour registers it has and how large a picture it
// shows; one that does not is taken to have 256 and to show 1000 x 1000, as xterm does.
TEST(Probe, SixelLimitsAsTheTerminalSays) {
  struct Case {
    std::string answer;
    int registers, width, height;
  };
  for (const Case& c : {Case{"\x1b[?1;0;64S\x1b[?2;0;1600;1200S\x1b[?62;4c", 64, 1600, 1200},
                        Case{"\x1b[?62;4c", 256, 1000, 1000}}) {
    ScriptedTerminal terminal({c.answer});
    KeyDecoder keys;
    const TermProbe probe = ProbeTerminal(terminal.slave(), terminal.slave(), keys, false, kPatient);
    EXPECT_EQ(int(probe.graphics), int(TermGraphics::kSixel));
    EXPECT_EQ(probe.colour_registers, c.registers);
    EXPECT_EQ(probe.sixel_width, c.width);
    EXPECT_EQ(probe.sixel_height, c.height);
    EXPECT_NE(terminal.Asked().find("\x1b[?1;1S\x1b[?2;1S"), std::string::npos);
  }
}

// A terminal that does not answer: characters, once the deadline has passed; its late
// answer is taken out of the input all the same.
TEST(Probe, NoAnswerWithinTheDeadlineIsBlocks) {
  ScriptedTerminal terminal({});
  KeyDecoder keys;
  const uint64_t start = MonotonicMicros();
  const TermProbe probe = ProbeTerminal(terminal.slave(), terminal.slave(), keys, false, kProbeDeadlineMicros);
  EXPECT_GE(MonotonicMicros() - start, kProbeDeadlineMicros);
  EXPECT_EQ(int(probe.graphics), int(TermGraphics::kBlocks));

  const std::string answer = "\x1b_Gi=31;OK\x1b\\\x1b[?62;4c5";
  terminal.Send(answer);
  std::string late;
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (late.size() < answer.size() && Clock::now() < end) {
    char buffer[64];
    pollfd p{terminal.slave(), POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    ssize_t n = ::read(terminal.slave(), buffer, sizeof buffer);
    if (n > 0) late.append(buffer, size_t(n));
  }
  keys.Feed(late, MonotonicMicros());
  EXPECT_EQ(Keys(keys), std::vector<uint8_t>{'5'});
}

TEST(Probe, ForcedChoiceAndMultiplexers) {
  EXPECT_EQ(ForcedGraphics("kitty"), TermGraphics::kKitty);
  EXPECT_EQ(ForcedGraphics("sixel"), TermGraphics::kSixel);
  EXPECT_EQ(ForcedGraphics("blocks"), TermGraphics::kBlocks);
  EXPECT_FALSE(ForcedGraphics(nullptr));
  EXPECT_FALSE(ForcedGraphics("auto"));
  EXPECT_TRUE(UnderMultiplexer("xterm-256color", "/tmp/tmux-1000/default,1,0", nullptr));
  EXPECT_TRUE(UnderMultiplexer("xterm", nullptr, "1234.pts-0.host"));
  EXPECT_TRUE(UnderMultiplexer("screen-256color", nullptr, nullptr));
  EXPECT_TRUE(UnderMultiplexer("tmux-256color", "", ""));
  EXPECT_FALSE(UnderMultiplexer("xterm-kitty", "", nullptr));
}

}  // namespace
}  // namespace flicrun
