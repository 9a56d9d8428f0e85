// The terminal front end on a pseudo-terminal: modes set and given back, the alternate
// screen, keys, messages written in a graphics mode, and the endings by signal.
#include "platform/term/term_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/signals.h"

#if defined(__has_feature)
#define FLICRUN_HAS_ASAN __has_feature(address_sanitizer)
#else
#define FLICRUN_HAS_ASAN 0
#endif

namespace flicrun {
namespace {

constexpr char kAltOn[] = "\x1b[?1049h";
constexpr char kAltOff[] = "\x1b[?1049l";

// A pseudo-terminal whose output is collected by a thread, so the console never blocks on
// a full terminal buffer.
class Pty {
 public:
  Pty() {
    winsize size{};
    size.ws_col = 40;
    size.ws_row = 12;
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    ::tcgetattr(slave_, &original_);
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        if (paused_) {
          ::poll(nullptr, 0, 5);
          continue;
        }
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, size_t(n));
        arrived_.notify_all();
      }
    });
  }
  ~Pty() {
    stop_ = true;
    reader_.join();
    ::close(master_);
    ::close(slave_);
  }
  int slave() const { return slave_; }
  // A terminal that stops reading (a slow link): what is written waits in its buffer.
  void Pause(bool paused) { paused_ = paused; }
  void Resize(int cols, int rows, int width, int height) {
    winsize size{};
    size.ws_col = uint16_t(cols);
    size.ws_row = uint16_t(rows);
    size.ws_xpixel = uint16_t(width);
    size.ws_ypixel = uint16_t(height);
    ::ioctl(slave_, TIOCSWINSZ, &size);
  }
  void Type(const std::string& keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  // What the terminal has received, once `what` is in it (or after ten seconds).
  std::string OutputWith(const std::string& what) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return output_.find(what) != std::string::npos; });
    return output_;
  }
  // What has arrived so far, without waiting.
  std::string Now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  // Everything written to the terminal so far: a mark written after it arrives after it.
  std::string Settled() {
    const std::string mark = "<sync " + std::to_string(++marks_) + ">";
    EXPECT_EQ(::write(slave_, mark.data(), mark.size()), ssize_t(mark.size()));
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10),
                      [&] { return output_.find(mark) != std::string::npos; });
    size_t at = output_.find(mark);
    if (at != std::string::npos) output_.erase(at, mark.size());
    return output_;
  }
  void Clear() {
    Settled();
    std::lock_guard<std::mutex> lock(mutex_);
    output_.clear();
  }
  termios Modes() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  const termios& original() const { return original_; }

 private:
  int master_ = -1, slave_ = -1;
  termios original_{};
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string output_;
  int marks_ = 0;
};

void ExpectModesEqual(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cc[VMIN], b.c_cc[VMIN]);
  EXPECT_EQ(a.c_cc[VSUSP], b.c_cc[VSUSP]);
  EXPECT_EQ(a.c_cc[VQUIT], b.c_cc[VQUIT]);
}

// Waits, as the player does, until a key is there or the time is up.
bool KeyWithin(TermConsole& console, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!console.KeyPressed()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    console.Idle(5);
  }
  return true;
}

TEST(TermConsole, RawWhileOpenAndGivenBackAfter) {
  Pty pty;
  PcDisplay display;
  {
    auto console = TermConsole::Open(display, pty.slave(), pty.slave());
    ASSERT_TRUE(console);
    termios raw = pty.Modes();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl-C stays the break key
    EXPECT_EQ(raw.c_cc[VSUSP], pty.original().c_cc[VSUSP]);  // and Ctrl-Z suspends
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
  }
  ExpectModesEqual(pty.Modes(), pty.original());
}

TEST(TermConsole, NoTerminalNoConsole) {
  PcDisplay display;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_FALSE(TermConsole::Open(display, pipe_fds[1], pipe_fds[0]));
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(TermConsole, PictureOnTheAlternateScreenTextAfterIt) {
  Pty pty;
  PcDisplay display;
  auto console = TermConsole::Open(display, pty.slave(), pty.slave());
  ASSERT_TRUE(console);
  console->Write("before\n");
  EXPECT_NE(pty.OutputWith("before").find("before"), std::string::npos);

  display.SetMode(0x13);
  display.Window().Fill(0, 4, 320 * 100);  // the upper half in colour 4 (red)
  EXPECT_FALSE(console->KeyPressed());
  std::string shown = pty.OutputWith("48;2;170;0;0m");
  ASSERT_NE(shown.find(kAltOn), std::string::npos);
  // Red over black in the middle rows: colour 4 of the BIOS palette is 42/63 red.
  EXPECT_NE(shown.find("48;2;170;0;0m"), std::string::npos) << shown.size();

  // Text written in the graphics mode waits for the normal screen.
  console->Write("Error: something\n");
  EXPECT_EQ(pty.Settled().find("Error"), std::string::npos);
  display.SetMode(3);
  console->Write("timer=12\n");
  std::string after = pty.OutputWith("timer=12");
  size_t off = after.find(kAltOff);
  ASSERT_NE(off, std::string::npos);
  size_t error = after.find("Error: something");
  ASSERT_NE(error, std::string::npos);
  EXPECT_GT(error, off);
  EXPECT_GT(after.find("timer=12"), error);
}

// Messages sent elsewhere than the terminal (`./intro > log`) go there at once, never onto
// the picture; the picture stays on the terminal.
TEST(TermConsole, MessagesToTheirOwnOutputAtOnce) {
  Pty pty;
  PcDisplay display;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  {
    auto console = TermConsole::Open(display, pty.slave(), pty.slave(), pipe_fds[1]);
    ASSERT_TRUE(console);
    display.SetMode(0x13);
    EXPECT_FALSE(console->KeyPressed());
    EXPECT_NE(pty.OutputWith(kAltOn).find(kAltOn), std::string::npos);
    console->Write("Error: something\n");
    char buffer[64] = {};
    ASSERT_EQ(::read(pipe_fds[0], buffer, sizeof buffer), 17);
    EXPECT_STREQ(buffer, "Error: something\n");
    display.SetMode(3);
    console->Write("timer=12\n");
  }
  char buffer[64] = {};
  EXPECT_EQ(::read(pipe_fds[0], buffer, sizeof buffer), 9);
  EXPECT_STREQ(buffer, "timer=12\n");
  std::string terminal = pty.Settled();
  EXPECT_NE(terminal.find(kAltOff), std::string::npos);
  EXPECT_EQ(terminal.find("Error"), std::string::npos);
  EXPECT_EQ(terminal.find("timer"), std::string::npos);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(TermConsole, PictureIn256Colours) {
  Pty pty;
  PcDisplay display;
  auto console = TermConsole::Open(display, pty.slave(), pty.slave(), -1, TermColours::k256);
  ASSERT_TRUE(console);
  display.SetMode(0x13);
  display.Window().Fill(0, 4, 320 * 100);  // the upper half in the BIOS red, 170, 0, 0
  EXPECT_FALSE(console->KeyPressed());
  std::string shown = pty.OutputWith("5;124m");
  EXPECT_NE(shown.find("5;124m"), std::string::npos);
  EXPECT_EQ(shown.find("2;170;0;0m"), std::string::npos);
}

TEST(TermConsole, RedrawsOnlyWhatChanged) {
  Pty pty;
  PcDisplay display;
  auto console = TermConsole::Open(display, pty.slave(), pty.slave());
  ASSERT_TRUE(console);
  display.SetMode(0x13);
  console->KeyPressed();
  pty.OutputWith("\x1b[0m\x1b[2J");
  pty.Clear();
  // The same picture again: nothing to draw.
  std::this_thread::sleep_for(std::chrono::microseconds(TermConsole::kPresentIntervalMicros));
  console->KeyPressed();
  EXPECT_EQ(pty.Settled(), "");
  // One small change: a few cells, far fewer than the 40 x 12 of the terminal.
  display.Window().Fill(0, 15, 8);
  for (int line = 1; line < 8; ++line) display.Window().Fill(uint16_t(320 * line), 15, 8);
  std::this_thread::sleep_for(std::chrono::microseconds(TermConsole::kPresentIntervalMicros));
  console->KeyPressed();
  std::string redraw = pty.Settled();
  size_t blocks = 0;
  for (size_t at = redraw.find('H'); at != std::string::npos; at = redraw.find('H', at + 1)) ++blocks;
  EXPECT_GE(blocks, 1u);
  EXPECT_LE(blocks, 4u);
  EXPECT_EQ(redraw.find("\x1b[2J"), std::string::npos);
}

TEST(TermConsole, KeysAsThePlayerReadsThem) {
  Pty pty;
  PcDisplay display;
  auto console = TermConsole::Open(display, pty.slave(), pty.slave());
  ASSERT_TRUE(console);
  EXPECT_FALSE(console->KeyPressed());
  pty.Type("9\x1b[A");
  ASSERT_TRUE(KeyWithin(*console, std::chrono::seconds(10)));
  std::vector<uint8_t> keys;
  while (console->KeyPressed()) keys.push_back(console->ReadKey());
  EXPECT_EQ(keys, (std::vector<uint8_t>{'9', 0, 72}));

  // A lone Esc counts once nothing has followed it for a moment; the wait sees it.
  pty.Type("\x1b");
  EXPECT_FALSE(console->KeyPressed());
  ASSERT_TRUE(KeyWithin(*console, std::chrono::seconds(10)));
  EXPECT_EQ(console->ReadKey(), 27);
}

// A digit and Esc typed together: the first poll that has them has both, so the Esc ends
// play at the frame that reads the digit, as it would on the PC. Polled as the player
// polls, from the moment they are typed.
TEST(TermConsole, DigitAndEscTypedTogetherAreReadAtOnePoll) {
  Pty pty;
  PcDisplay display;
  auto console = TermConsole::Open(display, pty.slave(), pty.slave());
  ASSERT_TRUE(console);
  EXPECT_FALSE(console->KeyPressed());
  pty.Type("3\x1b");
  ASSERT_TRUE(KeyWithin(*console, std::chrono::seconds(10)));
  std::vector<uint8_t> keys;
  while (console->KeyPressed()) keys.push_back(console->ReadKey());
  EXPECT_EQ(keys, (std::vector<uint8_t>{'3', 27}));
}

TEST(TermConsole, IdleSleepsInsteadOfSpinning) {
  Pty pty;
  PcDisplay display;
  auto console = TermConsole::Open(display, pty.slave(), pty.slave());
  ASSERT_TRUE(console);
  display.SetMode(0x13);
  console->KeyPressed();
  auto start = std::chrono::steady_clock::now();
  clock_t cpu = ::clock();
  for (int i = 0; i < 20; ++i) console->Idle(10);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double used = double(::clock() - cpu) / CLOCKS_PER_SEC;
  EXPECT_GE(wall, 0.15);
  EXPECT_LT(used, wall / 2);
}

// Pictures in pixels, forced: on the alternate screen, gone from it at the end, and the
// messages written meanwhile after them on the normal screen.
struct PixelCase {
  const char* name;
  TermGraphics graphics;
  const char* picture;  // how a picture starts
  const char* removed;  // what ends it
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class TermConsolePixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(TermConsolePixels, PictureThenTextOnTheNormalScreen) {
  const PixelCase& c = GetParam();
  Pty pty;
  pty.Resize(100, 40, 1000, 800);
  PcDisplay display;
  auto console = TermConsole::Open(display, pty.slave(), pty.slave(), -1, TermColours::kDirect, c.graphics);
  ASSERT_TRUE(console);
  EXPECT_EQ(int(console->Graphics()), int(c.graphics));
  display.SetMode(0x13);
  display.Window().Fill(0, 4, 320 * 100);
  EXPECT_FALSE(console->KeyPressed());
  std::string shown = pty.OutputWith(c.picture);
  ASSERT_NE(shown.find(kAltOn), std::string::npos);
  ASSERT_NE(shown.find(c.picture), std::string::npos);
  EXPECT_EQ(shown.find("\xe2\x96\x80"), std::string::npos) << "half blocks drawn";

  console->Write("Error: something\n");
  display.SetMode(3);
  console->Write("done\n");
  std::string after = pty.OutputWith("done");
  const size_t removed = after.rfind(c.removed), off = after.rfind(kAltOff), error = after.find("Error");
  ASSERT_NE(removed, std::string::npos);
  ASSERT_NE(off, std::string::npos);
  EXPECT_LT(removed, off);
  EXPECT_GT(error, off);
}

// A resized terminal: the screen cleared, the old pictures gone, the picture drawn anew
// at the new size.
TEST_P(TermConsolePixels, ResizedTerminalDrawsAnew) {
  const PixelCase& c = GetParam();
  Pty pty;
  pty.Resize(100, 40, 1000, 800);
  PcDisplay display;
  auto console = TermConsole::Open(display, pty.slave(), pty.slave(), -1, TermColours::kDirect, c.graphics);
  ASSERT_TRUE(console);
  display.SetMode(0x13);
  display.Window().Fill(0, 4, 320 * 100);
  EXPECT_FALSE(console->KeyPressed());
  ASSERT_NE(pty.OutputWith(c.picture).find(c.picture), std::string::npos);
  pty.Clear();
  pty.Resize(60, 30, 600, 600);
  // The same screen, polled as the player polls it, until it is drawn again.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string again;
  while ((again = pty.Now()).find(c.picture) == std::string::npos && std::chrono::steady_clock::now() < end) {
    console->KeyPressed();
    console->Idle(5);
  }
  const size_t cleared = again.find("\x1b[2J"), drawn = again.find(c.picture);
  ASSERT_NE(drawn, std::string::npos);
  ASSERT_NE(cleared, std::string::npos);
  EXPECT_LT(cleared, drawn);
  if (c.graphics == TermGraphics::kKitty) EXPECT_LT(again.find("a=d,d=I"), cleared) << "old picture left";
}

INSTANTIATE_TEST_SUITE_P(
    Graphics, TermConsolePixels,
    ::testing::Values(PixelCase{"sixel", TermGraphics::kSixel, "\x1bP9;1;0q", "\x1b[2J"},
                      PixelCase{"kitty", TermGraphics::kKitty, "\x1b_Ga=T,f=24", "\x1b_Ga=d,d=A,q=2\x1b\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// A terminal that takes its time never holds the player up: frames that come while it
// is still taking a picture are not sent, and once it reads again the newest one is.
TEST(TermConsole, SlowTerminalDropsFramesNotTime) {
  Pty pty;
  pty.Resize(200, 60, 2000, 1200);
  PcDisplay display;
  auto console = TermConsole::Open(display, pty.slave(), pty.slave(), -1, TermColours::kDirect,
                                   TermGraphics::kSixel);
  ASSERT_TRUE(console);
  display.SetMode(0x13);
  pty.Pause(true);
  // Were a write to wait for the terminal, this would never end: nothing reads it.
  for (int frame = 0; frame < 40; ++frame) {
    for (int line = 0; line < 200; ++line)
      display.Window().Fill(uint16_t(320 * line), uint8_t((frame + line) % 200 + 16), 320);
    console->KeyPressed();
    console->Idle(1);
  }
  EXPECT_EQ(console->FramesDrawn(), 40u);
  EXPECT_LT(console->FramesSent(), 5u);
  const uint64_t sent = console->FramesSent();
  pty.Pause(false);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (console->FramesSent() == sent && std::chrono::steady_clock::now() < end) {
    console->KeyPressed();
    console->Idle(5);
  }
  EXPECT_GT(console->FramesSent(), sent) << "the newest picture was never sent";
}

// A child process puts the terminal in raw mode on the alternate screen, then ends by a
// signal; the terminal must be as it was before.
struct SignalCase {
  const char* name;
  int signal_number;
  bool hang;  // keeps running after the signal, as in the middle of a long frame
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class TermSignalEnding : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TermSignalEnding, GivesTheTerminalBack) {
  const SignalCase& c = GetParam();
  Pty pty;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT would leave a core file behind
    ::dup2(pty.slave(), STDOUT_FILENO);
    ::signal(SIGINT, SIG_DFL);  // even where the tests were started with it ignored
    InstallSignalHandlers();
    PcDisplay display;
    auto console = TermConsole::Open(display, pty.slave(), pty.slave());
    if (!console) ::_exit(3);
    display.SetMode(0x13);
    console->KeyPressed();
#if !defined(__SANITIZE_ADDRESS__) && !FLICRUN_HAS_ASAN
    // A real fault, not a raised signal (the sanitizers would catch it before any signal).
    if (c.signal_number == SIGSEGV) {
      volatile int* nowhere = nullptr;
      *nowhere = 1;
    }
#endif
    ::raise(c.signal_number);
    if (c.hang) {
      for (;;) ::pause();
    }
    ::_exit(4);  // the signal did not end the program
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::string out = pty.OutputWith(kAltOff);
  if (c.signal_number == SIGINT) {
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    size_t off = out.find(kAltOff);
    ASSERT_NE(off, std::string::npos);
    EXPECT_NE(out.find("^C", off), std::string::npos);
  } else if (c.signal_number == SIGSEGV && WIFEXITED(status)) {
    // A sanitizer's handler had the fault before us and has reported it.
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(WEXITSTATUS(status), 4);
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal_number);
    EXPECT_NE(out.find(kAltOff), std::string::npos);
  }
  EXPECT_LT(out.find(kAltOn), out.rfind(kAltOff));
  ExpectModesEqual(pty.Modes(), pty.original());
}

INSTANTIATE_TEST_SUITE_P(Signals, TermSignalEnding,
                         ::testing::Values(SignalCase{"term", SIGTERM, false},
                                           SignalCase{"hup", SIGHUP, false},
                                           SignalCase{"pipe", SIGPIPE, false},
                                           SignalCase{"quit", SIGQUIT, false},
                                           SignalCase{"abort", SIGABRT, false},
                                           SignalCase{"crash", SIGSEGV, false},
                                           SignalCase{"break_unanswered", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BreakKey, PressedTwiceEndsAtOnce) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::signal(SIGINT, SIG_DFL);  // even where the tests were started with it ignored
    InstallSignalHandlers();
    ::raise(SIGINT);
    if (!BreakKeyPressed()) ::_exit(5);
    ::raise(SIGINT);  // before the grace second is over
    ::_exit(4);
  }
  int status = 0;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace flicrun
