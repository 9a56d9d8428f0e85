// The Windows player in its window, under wine on a virtual X server (run by scripts/xvfb-exec):
// the picture after frame 0 is what `flicpack frames` exports, at the largest whole
// multiple of the screen that fits; Esc, the window's close button and the digits act as
// on the PC keyboard; /T writes its time where the output goes; a damaged file shows its
// message (in the window's text screen when there is no console); any Unicode file name
// plays. Every wait ends on a state or at its deadline.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "flic/encoder.h"
#include "flic/raw_chunks.h"
#include "support/image_files.h"
#include "support/x_screen.h"

// Last: Xlib's macros (None, Status, Bool...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace flicrun {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous: wine starts slowly, and the machines running the tests are shared and busy.
constexpr milliseconds kShown{60000};
constexpr milliseconds kEnded{30000};

int IgnoreXError(Display*, XErrorEvent*) { return 0; }  // a window gone between requests

using Image = testing::Shot;  // a screen shot or a PNG file, as RGB
using testing::FindMarker;
using testing::GrabRoot;

std::optional<Image> ReadPng(const fs::path& path) {
  Picture png = testing::ReadPngFile(path);
  if (png.rgb.empty()) return std::nullopt;
  return Image{png.width, png.height, std::move(png.rgb)};
}

int RedRun(const Image& image, int x, int y, int dx, int dy) {
  int n = 0;
  while (x < image.width && y < image.height && image.At(x, y)[0] == 255 && image.At(x, y)[1] == 0 &&
         image.At(x, y)[2] == 0) {
    ++n;
    x += dx;
    y += dy;
  }
  return n;
}

// A 16 x 16 pure red marker at the top left, then stripes of many colours; as 8-bit
// pixels with a palette, or 15-bit or 24-bit direct colour.
std::vector<uint8_t> MarkedAnimation(uint16_t width, uint16_t height, uint16_t depth, int pictures,
                                     uint32_t delay_ms) {
  encode::EncodeSettings settings;
  settings.width = width;
  settings.height = height;
  settings.depth = depth;
  settings.delay_ms = delay_ms;
  encode::FlicEncoder encoder(settings);
  encode::Palette palette{};
  palette[3 * 2] = 255;  // colour 2: the marker
  for (int c = 3; c < 256; ++c) {
    palette[size_t(c) * 3 + 0] = uint8_t(c * 7);
    palette[size_t(c) * 3 + 1] = uint8_t(255 - c);
    palette[size_t(c) * 3 + 2] = uint8_t(c * 3 + 40);
  }
  const int bytes = depth == 8 ? 1 : depth == 16 ? 2 : 3;
  for (int p = 0; p < pictures; ++p) {
    std::vector<uint8_t> picture(size_t(width) * height * size_t(bytes));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const bool marker = x < 16 && y < 16;
        // No two lines near each other alike: the window test tells each line apart.
        const int c = marker ? 2 : 3 + (x / 7 + y * 3 + p * 3) % 250;
        uint8_t* at = &picture[(size_t(y) * width + size_t(x)) * size_t(bytes)];
        const uint8_t r = palette[size_t(c) * 3], g = palette[size_t(c) * 3 + 1], b = palette[size_t(c) * 3 + 2];
        if (depth == 8) {
          at[0] = uint8_t(c);
        } else if (depth == 16) {
          const uint16_t word = uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
          at[0] = uint8_t(word);
          at[1] = uint8_t(word >> 8);
        } else {
          at[0] = b;
          at[1] = g;
          at[2] = r;
        }
      }
    encoder.Add(picture, palette);
  }
  return encoder.Finish();
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Save(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class WinePlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under scripts/xvfb-exec)";
    XSetErrorHandler(IgnoreXError);
    display_ = testing::OpenDisplayWithin(kShown);
    ASSERT_TRUE(display_) << "cannot open " << display;
    char name[] = "/tmp/flicrun-wine-XXXXXX";
    ASSERT_TRUE(::mkdtemp(name));
    dir_ = name;
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (display_) XCloseDisplay(display_);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The Windows player with `animation` attached, as `name` in the test's folder.
  fs::path Make(const std::string& name, const std::vector<uint8_t>& animation) {
    const fs::path path = dir_ / fs::u8path(name);
    Save(path, encode::SelfPlaying(ReadFile(FLICRUN_WINDOWS_EXE), animation));
    return path;
  }

  // Starts it under wine, its output in out.txt; or as a double click starts it, with no
  // console and nothing redirected.
  void Start(const fs::path& path, std::vector<std::string> args, bool double_click = false) {
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::setsid();
      FILE* f = std::freopen((dir_ / "out.txt").c_str(), "w", stdout);
      (void)f;
      std::vector<std::string> all{FLICRUN_WINE_RUN, FLICRUN_WINE_PREFIX};
      if (double_click) all.push_back(FLICRUN_START_DETACHED);
      all.push_back(path.string());
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }

  bool Until(const std::function<bool()>& done, milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= end) return false;
      ::poll(nullptr, 0, 50);
    }
    return true;
  }

  // The shown top-level window named `title`, or 0 after the deadline.
  Window WaitWindow(const std::string& title) {
    Window found = 0;
    Until(
        [&] {
          Window root = 0, parent = 0, *children = nullptr;
          unsigned count = 0;
          if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
            return false;
          for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes a{};
            if (XFetchName(display_, children[i], &name) && name && title == name &&
                XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable)
              found = children[i];
            if (name) XFree(name);
          }
          if (children) XFree(children);
          return found != 0;
        },
        kShown);
    return found;
  }

  bool WaitEnd(int& status, milliseconds limit = kEnded) {
    return Until(
        [&] {
          if (::waitpid(child_, &status, WNOHANG) != child_) return false;
          child_ = -1;
          return true;
        },
        limit);
  }

  std::string Output() {
    std::ifstream in(dir_ / "out.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void Key(Window window, KeySym sym, int type, unsigned state = 0) {
    testing::SendKey(display_, window, sym, type, state);
  }
  void Press(Window window, KeySym sym) {
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    Key(window, sym, KeyPress);
    Key(window, sym, KeyRelease);
  }
  // What a window manager sends for the close button.
  void Close(Window window) { testing::SendClose(display_, window); }
  long Timer() {
    std::string out = Output();
    return out.rfind("timer=", 0) == 0 ? std::atol(out.c_str() + 6) : -1;
  }

  Display* display_ = nullptr;
  fs::path dir_;
  pid_t child_ = -1;
};

struct Screen {
  const char* name;
  uint16_t width, height, depth;
};

class WinePictures : public WinePlayer, public ::testing::WithParamInterface<Screen> {};

TEST_P(WinePictures, AreWhatFramesExportsAtAWholeMultiple) {
  const Screen& s = GetParam();
  const std::vector<uint8_t> animation = MarkedAnimation(s.width, s.height, s.depth, 1, 100);
  Save(dir_ / "in.flc", animation);
  // The whole emulated screen, as the window shows it (--screen where exports take only the
  // picture by default).
  const bool has_screen_option = std::system((std::string(FLICPACK_EXE) + " help frames | grep -q -- --screen").c_str()) == 0;
  const std::string frames = std::string(FLICPACK_EXE) + " frames " + (has_screen_option ? "--screen '" : "'") + (dir_ / "in.flc").string() + "' -o '" +
                             (dir_ / "frames").string() + "' > /dev/null";
  ASSERT_EQ(std::system(frames.c_str()), 0);
  const std::optional<Image> expected = ReadPng(dir_ / "frames" / "00000.png");
  ASSERT_TRUE(expected);
  const auto expected_marker = FindMarker(*expected);
  ASSERT_TRUE(expected_marker);

  const std::string title = std::string(s.name) + ".exe";
  Start(Make(title, animation), {});
  const Window window = WaitWindow(title);
  ASSERT_TRUE(window) << "no window named " << title;
  // The export is the whole screen the player chose; the window shows it at its shape:
  // 320 x 200 at 4:3, every other screen with square pixels.
  const int screen_w = expected->width, screen_h = expected->height;
  const int shape_h = screen_w == 320 && screen_h == 200 ? 240 : screen_h;
  const int fits = std::max(1, std::min(1024 / screen_w, (768 - 40) / shape_h));
  std::string seen = "no marker";
  const bool shown = Until(
      [&] {
        const auto shot = GrabRoot(display_);
        if (!shot) return false;
        const auto marker = FindMarker(*shot);
        if (!marker) return false;
        const int scale = RedRun(*shot, marker->first, marker->second, 1, 0) / 16;
        seen = "scale " + std::to_string(scale);
        if (scale != fits) return false;
        const int shown_h = shape_h * scale;
        const int left = marker->first - expected_marker->first * scale;
        // The marker's line starts at about this row of the picture: which row exactly
        // depends on how the system rounds when it scales, so a row either side is tried.
        const int marker_row = int((int64_t(expected_marker->second) * shown_h + screen_h - 1) / screen_h);
        auto row_is = [&](int y, int j) {
          for (int i = 0; i < screen_w; ++i)
            for (int k = 0; k < scale; ++k)
              if (!std::equal(expected->At(i, j), expected->At(i, j) + 3, shot->At(left + i * scale + k, y)))
                return false;
          return true;
        };
        // Every window row is a line of the export, each pixel `scale` times; the lines
        // follow in order, every one shown, each within a line of where nearest-pixel
        // scaling puts it.
        auto shows_all = [&](int top) {
          if (left < 0 || top < 0 || left + screen_w * scale > shot->width || top + shown_h > shot->height)
            return false;
          int line = 0;
          for (int r = 0; r < shown_h; ++r) {
            if (line + 1 < screen_h && row_is(top + r, line + 1)) {
              ++line;
            } else if (!row_is(top + r, line)) {
              seen = "row " + std::to_string(r) + " is neither line " + std::to_string(line) + " nor the next";
              return false;
            }
            if (std::abs(line - int(int64_t(r) * screen_h / shown_h)) > 1) {
              seen = "row " + std::to_string(r) + " shows line " + std::to_string(line);
              return false;
            }
          }
          if (line != screen_h - 1) seen = "the window shows lines up to " + std::to_string(line);
          return line == screen_h - 1;
        };
        const int top = marker->second - marker_row;
        return shows_all(top) || shows_all(top - 1) || shows_all(top + 1);
      },
      kShown);
  ASSERT_TRUE(shown) << seen << " (the largest whole multiple that fits is " << fits << ")";

  Close(window);
  int status = 0;
  ASSERT_TRUE(WaitEnd(status)) << "closing the window did not end play";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, WinePictures,
                         ::testing::Values(Screen{"vga", 320, 200, 8}, Screen{"vesa", 640, 480, 8},
                                           Screen{"hicolour", 320, 200, 16},
                                           Screen{"truecolour", 320, 200, 24}),
                         [](const ::testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });

TEST_F(WinePlayer, EscEndsPlayAndTPrintsTheTime) {
  Start(Make("esc.exe", MarkedAnimation(320, 200, 8, 4, 50)), {"/T"});
  const Window window = WaitWindow("esc.exe");
  ASSERT_TRUE(window);
  Press(window, XK_Escape);
  int status = 0;
  ASSERT_TRUE(WaitEnd(status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(Timer(), 0) << Output();
}

TEST_F(WinePlayer, ADigitChangesTheDelay) {
  // Eight frames a second apart: 8 s without a key; 1 makes it 1 ms a frame.
  Start(Make("digit.exe", MarkedAnimation(320, 200, 8, 8, 1000)), {"/T", "/L1"});
  const Window window = WaitWindow("digit.exe");
  ASSERT_TRUE(window);
  Press(window, XK_1);
  int status = 0;
  ASSERT_TRUE(WaitEnd(status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(Timer(), 0) << Output();
  EXPECT_LT(Timer(), 4000);
}

// F11 and Alt+Enter put the window in full screen and back; play goes on.
TEST_F(WinePlayer, F11AndAltEnterToggleFullScreen) {
  Start(Make("full.exe", MarkedAnimation(320, 200, 8, 4, 50)), {});
  const Window window = WaitWindow("full.exe");
  ASSERT_TRUE(window);
  auto size = [&] {
    XWindowAttributes a{};
    XGetWindowAttributes(display_, window, &a);
    return std::make_pair(a.width, a.height);
  };
  const auto windowed = size();
  EXPECT_EQ(windowed, std::make_pair(960, 720));
  const int screen_w = WidthOfScreen(DefaultScreenOfDisplay(display_));
  const int screen_h = HeightOfScreen(DefaultScreenOfDisplay(display_));
  Press(window, XK_F11);
  EXPECT_TRUE(Until([&] { return size() == std::make_pair(screen_w, screen_h); }, kShown))
      << size().first << " x " << size().second;
  Key(window, XK_Alt_L, KeyPress);
  Key(window, XK_Return, KeyPress, Mod1Mask);
  Key(window, XK_Return, KeyRelease, Mod1Mask);
  Key(window, XK_Alt_L, KeyRelease, Mod1Mask);
  EXPECT_TRUE(Until([&] { return size() == windowed; }, kShown)) << size().first << " x " << size().second;
  int status = 0;
  EXPECT_FALSE(::waitpid(child_, &status, WNOHANG) == child_) << "play ended";
  Press(window, XK_Escape);
  ASSERT_TRUE(WaitEnd(status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::vector<uint8_t> Damaged() {
  std::vector<uint8_t> animation = MarkedAnimation(320, 200, 8, 2, 10);
  animation.resize(animation.size() / 2);
  return animation;
}

TEST_F(WinePlayer, ADamagedFileWritesItsMessageToTheOutput) {
  Start(Make("damaged.exe", Damaged()), {"/L1"});
  int status = 0;
  ASSERT_TRUE(WaitEnd(status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Output().rfind("ERROR: ", 0), 0u) << Output();
}

// Started with no console and nothing redirected (a double click), the message is shown
// as the text screen in the window until a key is pressed.
TEST_F(WinePlayer, ADamagedFileShowsItsMessageInTheWindowWithoutAConsole) {
  Start(Make("shown.exe", Damaged()), {"/L1"}, true);
  const Window window = WaitWindow("shown.exe");
  ASSERT_TRUE(window);
  int grey = 0;
  ASSERT_TRUE(Until(
      [&] {
        const auto shot = GrabRoot(display_);
        if (!shot) return false;
        grey = 0;
        for (size_t i = 0; i + 2 < shot->rgb.size(); i += 3)
          if (shot->rgb[i] == 0xAA && shot->rgb[i + 1] == 0xAA && shot->rgb[i + 2] == 0xAA) ++grey;
        return grey > 100;
      },
      kShown))
      << "no text on the screen (" << grey << " grey pixels)";
  int status = 0;
  EXPECT_FALSE(::waitpid(child_, &status, WNOHANG) == child_) << "ended before a key";
  Press(window, XK_space);
  ASSERT_TRUE(WaitEnd(status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(WinePlayer, PlaysUnderAUnicodeName) {
  const std::string name = "fl\xc3\xaf" "c-\xe7\x89\x87-\xf0\x9f\x8e\x9e.exe";  // flïc-片-🎞.exe
  Start(Make(name, MarkedAnimation(320, 200, 8, 2, 10)), {"/L1", "/T"});
  int status = 0;
  ASSERT_TRUE(WaitEnd(status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(Timer(), 0) << Output();
}

}  // namespace
}  // namespace flicrun
