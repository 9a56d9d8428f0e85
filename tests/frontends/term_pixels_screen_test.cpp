// The real player in real terminals that take pictures, on an X display (run under
// scripts/xvfb-exec): xterm as a VT340 with 256 colour registers (sixel) and kitty (its
// graphics protocol). The player asks the terminal what it takes, as it does anywhere; the test
// then finds the picture on the screen and holds every pixel against what the emulated
// display shows, scaled by the largest whole multiple that fits the terminal.
//
// Every wait ends on a state (a file the session writes, a picture on the screen) or at
// its deadline; an X error is recorded, not fatal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"
#include "player_fixture.h"
#include "support/test_platform.h"
#include "support/x_screen.h"

// Last: Xlib's macros (None, Status, Bool...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace flicrun {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous: the machines running the tests are shared and often busy.
constexpr milliseconds kShown{30000};
constexpr milliseconds kEnded{30000};

std::string g_self;  // this program, which the sessions run to report the window size
std::vector<std::string> g_x_errors;

int RecordXError(Display* display, XErrorEvent* error) {
  char text[128] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  g_x_errors.push_back(text);
  return 0;
}

// kitty itself, in its window, only when asked (FLICRUN_TEST_KITTY_WINDOW=1). On a busy
// machine a kitty under the virtual X server was seen to show the player's picture
// stretched to whole cells (1296 pixels across for the 1280 it was sent, a cell size it
// took before its own settled) and never to draw it again; on a quiet one it shows it
// exactly. That is the terminal's own timing, not what the player writes: the stream tests
// read every kitty escape the player writes back into pictures, on every run.
bool KittyWindowTests() {
  const char* wanted = std::getenv("FLICRUN_TEST_KITTY_WINDOW");
  return wanted && std::string(wanted) == "1";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Until(const std::function<bool()>& done, milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return false;
    ::poll(nullptr, 0, 30);
  }
}

using testing::FindMarker;
using testing::GrabRoot;
using testing::Shot;

// The pixels of the screen that differ by more than `tolerance` in a component from
// `expected` shown at `scale` (320 x 200 at 4:3) with its corner at `x0`, `y0`: every
// screen pixel is held against the picture pixel that nearest scaling puts there.
long Mismatches(const Shot& shot, const Picture& expected, int scale, int x0, int y0, int tolerance) {
  const int shown_w = expected.width * scale;
  const int shown_h = (expected.width == 320 && expected.height == 200 ? 240 : expected.height) * scale;
  if (x0 + shown_w > shot.width || y0 + shown_h > shot.height) return long(shown_w) * shown_h;
  long bad = 0;
  for (int y = 0; y < shown_h; ++y) {
    const int line = int(int64_t(y) * expected.height / shown_h);
    for (int x = 0; x < shown_w; ++x) {
      const int column = int(int64_t(x) * expected.width / shown_w);
      const uint8_t* want = &expected.rgb[(size_t(line) * expected.width + size_t(column)) * 3];
      const uint8_t* got = shot.At(x0 + x, y0 + y);
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(want[c]) - int(got[c])) > tolerance) {
          ++bad;
          break;
        }
    }
  }
  return bad;
}

using testing::PicturesOf;

// Three pictures: bars; the bars moved (the lines above and below them alike, so only
// their band changes); the same with other colours (a palette change alone).
std::vector<uint8_t> BandAndPaletteAnimation(uint16_t speed_ms) {
  encode::PictureSequence sequence;
  sequence.width = 320;
  sequence.height = 200;
  sequence.speed = speed_ms;
  for (int p = 0; p < 3; ++p) {
    std::vector<uint8_t> picture(size_t(320) * 200, 1);
    const int shift = p == 0 ? 0 : 20;
    for (int y = 60; y < 140; ++y)
      for (int x = 0; x < 320; ++x) picture[size_t(y) * 320 + size_t(x)] = uint8_t(3 + (x + shift) / 40 % 8);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) picture[size_t(y) * 320 + size_t(x)] = 2;
    sequence.pictures.push_back(picture);
    encode::Palette palette{};
    palette[3 * 1 + 2] = 96;
    palette[3 * 2 + 0] = 255;
    const bool other = p == 2;
    for (int c = 0; c < 8; ++c) {
      palette[size_t(3 * (3 + c) + 0)] = uint8_t(other ? 250 - 30 * c : 30 * c);
      palette[size_t(3 * (3 + c) + 1)] = uint8_t(other ? 20 * c : 200 - 20 * c);
      palette[size_t(3 * (3 + c) + 2)] = uint8_t(other ? 60 : 180);
    }
    sequence.palettes.push_back(palette);
  }
  return encode::Write(encode::AnimationFromPictures(sequence));
}

struct WinSize {
  int cols = 0, rows = 0, width = 0, height = 0;
};

// How a terminal is started and what room it leaves the picture.
struct Terminal {
  std::string name;
  std::vector<std::string> command;  // the session script's path follows
  bool last_row_free = false;        // sixel: a picture on the last row scrolls the screen
  int largest = 1 << 30;             // the largest picture it shows (xterm: 1000 x 1000)
  int tolerance = 0;                 // sixel colours are percentages
};

Terminal Xterm() {
  return {"xterm",
          {"xterm", "-ti", "vt340", "-xrm", "XTerm*numColorRegisters: 256",
           "-fn", "6x13", "-geometry", "220x80+0+0", "-e", "bash"},
          true,
          1000,
          3};
}

Terminal Kitty() {
  return {"kitty",
          {"kitty", "--config", "NONE", "-o", "remember_window_size=no", "-o",
           "initial_window_width=1300", "-o", "initial_window_height=1000", "-o",
           "window_padding_width=0", "-o", "allow_remote_control=no", "bash"},
          false,
          1 << 30,
          0};
}

class PixelTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under scripts/xvfb-exec)";
    XSetErrorHandler(RecordXError);
    display_ = testing::OpenDisplayWithin(kShown);
    ASSERT_TRUE(display_) << "cannot open " << display;
    char dir_template[] = "/tmp/flicrun-pixels-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir_template));
    dir_ = dir_template;
  }
  void TearDown() override {
    Stop();
    if (display_) XCloseDisplay(display_);
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  void Stop() {
    if (child_ > 0) {
      ::kill(-child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
      child_ = -1;
    }
  }

  static bool Installed(const std::string& program) {
    return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
  }

  // Starts `terminal` running the player on `animation` with `args`, from a shell with job
  // control that records the window size, the modes before and after (and while the
  // player is stopped, when it is: on with `fg` once the test says so), and the exit code.
  void Start(const Terminal& terminal, const std::vector<uint8_t>& animation, const std::string& args,
             const std::string& exports = "") {
    ASSERT_TRUE(fixture::WriteSelfPlaying(fixture::PlayerPath(), animation, dir_ + "/play"));
    std::ofstream script(dir_ + "/session.sh");
    script << "cd '" << dir_ << "'\n"
           << "unset DISPLAY WAYLAND_DISPLAY TMUX STY FLICRUN_TERM_GRAPHICS\n"
           << "set -m\n"
           << exports
           << "stty -a > before\n"
           << "'" << g_self << "' --winsize > winsize.new && mv winsize.new winsize\n"
           << "./play " << args << "\n"
           << "code=$?\n"
           << fixture::kSessionScriptEnd;
    script.close();
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::setsid();  // its own group, all of it ended at the end of the test
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<std::string> words = terminal.command;
      words.push_back(dir_ + "/session.sh");
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
  }

  // The terminal's size as the session inside it sees it; nullopt when the terminal ends
  // (or never gets that far) first.
  std::optional<WinSize> WaitWinSize() {
    std::string text;
    bool ended = false;
    Until([&] {
      if (!(text = ReadFile(dir_ + "/winsize")).empty()) return true;
      int status = 0;
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        child_ = -1;
        ended = true;
      }
      return ended;
    }, kShown);
    if (text.empty()) return std::nullopt;
    WinSize size;
    std::istringstream in(text);
    in >> size.cols >> size.rows >> size.width >> size.height;
    if (size.cols <= 0 || size.width <= 0) return std::nullopt;
    return size;
  }

  // The largest whole multiple of the screen (320 x 200 at 4:3) that fits the terminal
  // and the largest picture it shows.
  static int ScaleFor(const Terminal& terminal, const WinSize& size, int width, int height) {
    const int cell_h = size.height / size.rows;
    const int area_w = std::min(size.cols * (size.width / size.cols), terminal.largest);
    const int area_h = std::min((terminal.last_row_free ? size.rows - 1 : size.rows) * cell_h, terminal.largest);
    const int shape_h = width == 320 && height == 200 ? 240 : height;
    return std::min(area_w / width, area_h / shape_h);
  }

  // Waits until the screen shows `expected` at `scale`; false at the deadline, with the
  // last grab's count of wrong pixels in `last_bad_`.
  bool WaitPicture(const Picture& expected, int scale, int tolerance) {
    last_bad_ = -1;
    return Until([&] {
      auto shot = GrabRoot(display_);
      if (!shot) return false;
      auto corner = FindMarker(*shot);
      if (!corner) return false;
      last_bad_ = Mismatches(*shot, expected, scale, corner->first, corner->second, tolerance);
      corner_ = *corner;
      return last_bad_ == 0;
    }, kShown);
  }

  bool WaitNoPicture() {
    return Until([&] {
      auto shot = GrabRoot(display_);
      return shot && !FindMarker(*shot);
    }, kShown);
  }

  // Keys go where the pointer is: no window manager gives the focus.
  void Press(const std::string& key) {
    std::system(("xdotool mousemove 200 200 key " + key + " > /dev/null 2>&1").c_str());
  }
  void PressEsc() { Press("Escape"); }

  int WaitEnd() {
    std::string code;
    Until([&] { return !(code = ReadFile(dir_ + "/code")).empty(); }, kEnded);
    return code.empty() ? -1 : std::atoi(code.c_str());
  }

  void ExpectModesRestored() {
    const std::string before = ReadFile(dir_ + "/before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(before, ReadFile(dir_ + "/after"));
  }

  // Plays a one-picture animation of `width` x `height` in `terminal`: the picture at its
  // scale, then Esc ends play and leaves the terminal clean.
  void ShowsTheFirstFrame(const Terminal& terminal, uint16_t width, uint16_t height,
                          const std::string& exports = "") {
    auto animation = fixture::BarsAnimation(100, 1, width, height);
    auto pictures = PicturesOf(animation);
    ASSERT_FALSE(pictures.empty());
    Start(terminal, animation, "", exports);
    auto size = WaitWinSize();
    // kitty needs OpenGL 3.3, which not every virtual X server gives: the stream tests
    // read its pictures then.
    if (!size && terminal.name == "kitty") GTEST_SKIP() << "kitty does not start here";
    ASSERT_TRUE(size) << terminal.name << " did not start";
    const int scale = ScaleFor(terminal, *size, width, height);
    ASSERT_GE(scale, 1);
    EXPECT_TRUE(WaitPicture(pictures[0], scale, terminal.tolerance))
        << last_bad_ << " pixels differ at scale " << scale << ", corner " << corner_.first << ","
        << corner_.second;
    PressEsc();
    EXPECT_EQ(WaitEnd(), 0);
    EXPECT_TRUE(WaitNoPicture()) << "picture left on the terminal";
    ExpectModesRestored();
  }

  Display* display_ = nullptr;
  std::string dir_;
  pid_t child_ = -1;
  long last_bad_ = -1;
  std::pair<int, int> corner_{-1, -1};
};

class SixelInXterm : public PixelTerminal,
                     public ::testing::WithParamInterface<std::pair<uint16_t, uint16_t>> {
 protected:
  void SetUp() override {
    if (!Installed("xterm") || !Installed("xdotool")) GTEST_SKIP() << "xterm or xdotool missing";
    PixelTerminal::SetUp();
  }
};

TEST_P(SixelInXterm, ShowsTheFirstFrameAtItsScale) {
  ShowsTheFirstFrame(Xterm(), GetParam().first, GetParam().second);
}

// The screen of the mode 13h and a VESA mode of 8 bits.
INSTANTIATE_TEST_SUITE_P(Screens, SixelInXterm,
                         ::testing::Values(std::make_pair(uint16_t(320), uint16_t(200)),
                                           std::make_pair(uint16_t(640), uint16_t(480))));

// Each frame shows as it comes: a band of changed lines, then a change of palette.
TEST_F(PixelTerminal, ShowsABandAndAPaletteChange) {
  auto animation = BandAndPaletteAnimation(1500);
  auto pictures = PicturesOf(animation);
  ASSERT_GE(pictures.size(), 3u);
  ASSERT_NE(pictures[0].rgb, pictures[1].rgb);
  ASSERT_NE(pictures[1].rgb, pictures[2].rgb);
  for (const Terminal& terminal : {Xterm(), Kitty()}) {
    SCOPED_TRACE(terminal.name);
    if (!Installed(terminal.command[0]) || !Installed("xdotool")) continue;
    if (terminal.name == "kitty" && !KittyWindowTests()) continue;
    Start(terminal, animation, "");
    auto size = WaitWinSize();
    if (!size && terminal.name == "kitty") continue;  // does not start here
    ASSERT_TRUE(size);
    const int scale = ScaleFor(terminal, *size, 320, 200);
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(WaitPicture(pictures[size_t(i)], scale, terminal.tolerance)) << "frame " << i << ": " << last_bad_;
    PressEsc();
    EXPECT_EQ(WaitEnd(), 0);
    ExpectModesRestored();
    Stop();
    std::system(("rm -f '" + dir_ + "'/*").c_str());
  }
}

// Ctrl-Z gives the shell its terminal, picture gone; `fg` draws it again, and play goes on.
TEST_F(PixelTerminal, CtrlZSuspendsAndFgRedraws) {
  for (const Terminal& terminal : {Xterm(), Kitty()}) {
    SCOPED_TRACE(terminal.name);
    if (!Installed(terminal.command[0]) || !Installed("xdotool")) continue;
    if (terminal.name == "kitty" && !KittyWindowTests()) continue;
    auto animation = fixture::BarsAnimation(100, 1);
    auto pictures = PicturesOf(animation);
    ASSERT_FALSE(pictures.empty());
    Start(terminal, animation, "");
    auto size = WaitWinSize();
    if (!size && terminal.name == "kitty") continue;  // does not start here
    ASSERT_TRUE(size);
    const int scale = ScaleFor(terminal, *size, 320, 200);
    ASSERT_TRUE(WaitPicture(pictures[0], scale, terminal.tolerance)) << last_bad_;
    Press("ctrl+z");
    ASSERT_TRUE(Until([&] { return ::access((dir_ + "/stopped").c_str(), F_OK) == 0; }, kShown));
    EXPECT_EQ(ReadFile(dir_ + "/during"), ReadFile(dir_ + "/before"));
    EXPECT_TRUE(WaitNoPicture()) << "picture left on the screen while stopped";
    std::ofstream(dir_ + "/go").close();
    EXPECT_TRUE(WaitPicture(pictures[0], scale, terminal.tolerance)) << last_bad_;
    PressEsc();
    EXPECT_EQ(WaitEnd(), 0);
    EXPECT_TRUE(WaitNoPicture());
    ExpectModesRestored();
    Stop();
    std::system(("rm -f '" + dir_ + "'/*").c_str());
  }
}

TEST_F(PixelTerminal, KittyShowsTheFirstFrameAtItsScale) {
  if (!Installed("kitty") || !Installed("xdotool")) GTEST_SKIP() << "kitty or xdotool missing";
  if (!KittyWindowTests()) GTEST_SKIP() << "kitty's window only with FLICRUN_TEST_KITTY_WINDOW=1";
  ShowsTheFirstFrame(Kitty(), 320, 200);
}

// Over SSH the terminal is taken to be elsewhere: pictures compressed, in the escapes.
TEST_F(PixelTerminal, KittyShowsTheFirstFrameCompressed) {
  if (!Installed("kitty") || !Installed("xdotool")) GTEST_SKIP() << "kitty or xdotool missing";
  if (!KittyWindowTests()) GTEST_SKIP() << "kitty's window only with FLICRUN_TEST_KITTY_WINDOW=1";
  ShowsTheFirstFrame(Kitty(), 320, 200, "export SSH_CONNECTION='192.0.2.1 50000 192.0.2.2 22'\n");
}

}  // namespace
}  // namespace flicrun

// With --winsize: prints the terminal's size (columns, rows, pixels across and down), for
// the sessions above.
int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--winsize") {
    winsize size{};
    if (::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) != 0) return 1;
    std::printf("%d %d %d %d\n", size.ws_col, size.ws_row, size.ws_xpixel, size.ws_ypixel);
    return 0;
  }
  char self[4096] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) flicrun::g_self.assign(self, size_t(n));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
