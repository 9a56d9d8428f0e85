// The real player in a window on an X display (run under xvfb-run): the first frame's
// picture on the screen, scaled as it should be, the window's title, and the close button.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/sdl/sdl_console.h"
#include "player_fixture.h"
#include "support/test_platform.h"

// Last: Xlib's macros (None, Status, Bool...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace flicrun {
namespace {

struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

int Shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

std::optional<Shot> GrabRoot(Display* d) {
  Window root = DefaultRootWindow(d);
  XWindowAttributes a{};
  XGetWindowAttributes(d, root, &a);
  XImage* image = XGetImage(d, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Shot shot;
  shot.width = a.width;
  shot.height = a.height;
  shot.rgb.resize(size_t(a.width) * size_t(a.height) * 3);
  int rs = Shift(image->red_mask), gs = Shift(image->green_mask), bs = Shift(image->blue_mask);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      uint8_t* out = &shot.rgb[(size_t(y) * size_t(a.width) + size_t(x)) * 3];
      out[0] = uint8_t((p & image->red_mask) >> rs);
      out[1] = uint8_t((p & image->green_mask) >> gs);
      out[2] = uint8_t((p & image->blue_mask) >> bs);
    }
  XDestroyImage(image);
  return shot;
}

// Where the picture's top left corner lies: the first pixel of the marker's colour.
std::optional<std::pair<int, int>> FindMarker(const Shot& shot, const uint8_t* colour) {
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (std::equal(colour, colour + 3, shot.At(x, y))) return std::make_pair(x, y);
  return std::nullopt;
}

// Pixels of `expected` that the screen does not show at the place the scale puts them.
int Mismatches(const Shot& shot, const Picture& expected, int x0, int y0, int scale) {
  // 320 x 200 at 4:3, other screens with square pixels
  const int shown_h = (expected.width == 320 && expected.height == 200 ? 240 : expected.height) * scale;
  int bad = 0;
  for (int j = 0; j < expected.height; ++j)
    for (int i = 0; i < expected.width; ++i) {
      int x = x0 + i * scale + scale / 2;
      int y = y0 + int((2 * j + 1) * int64_t(shown_h) / (2 * expected.height));
      if (x >= shot.width || y >= shot.height) return expected.width * expected.height;
      const uint8_t* want = &expected.rgb[(size_t(j) * expected.width + size_t(i)) * 3];
      if (!std::equal(want, want + 3, shot.At(x, y))) ++bad;
    }
  return bad;
}

std::string WindowTitle(Display* d) {
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned count = 0;
  std::string title;
  if (XQueryTree(d, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && title.empty(); ++i) {
      char* name = nullptr;
      if (XFetchName(d, children[i], &name) && name) title = name;
      if (name) XFree(name);
    }
    if (children) XFree(children);
  }
  return title;
}

Window FindWindowNamed(Display* d, const std::string& title) {
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(d, children[i], &name) && name && title == name) found = children[i];
      if (name) XFree(name);
    }
    if (children) XFree(children);
  }
  return found;
}

class WindowScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run)";
    display_ = XOpenDisplay(nullptr);
    ASSERT_TRUE(display_) << "cannot open " << display;
    char dir_template[] = "/tmp/flicrun-window-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir_template));
    dir_ = dir_template;
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (display_) XCloseDisplay(display_);
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Starts the self-playing file with its output in out.txt.
  void Start(const std::string& path, std::vector<std::string> args) {
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      std::string out = dir_ + "/out.txt";
      FILE* f = std::freopen(out.c_str(), "w", stdout);
      (void)f;
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
  }
  int Wait(int& status, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pid_t r = ::waitpid(child_, &status, WNOHANG);
      if (r == child_) {
        child_ = -1;
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
  std::string Output() {
    std::ifstream in(dir_ + "/out.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void ExpectWholePictures(uint16_t width, uint16_t height);

  Display* display_ = nullptr;
  std::string dir_;
  pid_t child_ = -1;
};

TEST_F(WindowScreen, ShowsTheFirstFrameScaledAt4To3) {
  auto animation = fixture::BarsAnimation(100, 1);  // one picture: it stays on the screen
  testing::TestPlatform emulated;
  emulated.Attach(animation);
  emulated.console.capture = true;
  ASSERT_EQ(emulated.RunPlayer({"/L1"}), 0);
  ASSERT_FALSE(emulated.console.frames.empty());
  const Picture& first = emulated.console.frames[0];
  ASSERT_EQ(first.width, 320);
  ASSERT_EQ(first.height, 200);

  const std::string path = dir_ + "/bars";
  ASSERT_TRUE(fixture::WriteSelfPlaying(fixture::PlayerPath(), animation, path));
  Start(path, {});

  Screen* screen = DefaultScreenOfDisplay(display_);
  WindowSize expected = FitWindow(320, 200, WidthOfScreen(screen), HeightOfScreen(screen));
  const uint8_t red[3] = {255, 0, 0};
  int best = -1;
  std::pair<int, int> corner{};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto shot = GrabRoot(display_);
    ASSERT_TRUE(shot);
    auto marker = FindMarker(*shot, red);
    if (!marker) continue;
    corner = *marker;
    best = Mismatches(*shot, first, marker->first, marker->second, expected.scale);
    if (best == 0) break;
  }
  ASSERT_EQ(best, 0) << "picture at " << corner.first << "," << corner.second << " scale "
                     << expected.scale;
  // Centred on the screen, with no window manager to move it.
  EXPECT_EQ(corner.first, (WidthOfScreen(screen) - expected.width) / 2);
  EXPECT_EQ(corner.second, (HeightOfScreen(screen) - expected.height) / 2);
  EXPECT_EQ(WindowTitle(display_), "bars");

  // SIGTERM closes the window and ends the program by that signal.
  ::kill(child_, SIGTERM);
  int status = 0;
  ASSERT_TRUE(Wait(status, std::chrono::seconds(5)));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// Later frames redraw only the lines that changed: every picture the window shows is one
// of the animation's pictures whole, never old lines left beside new ones. Scaled (320 x
// 200) and drawn as it is (640 x 480 on this screen).
TEST_F(WindowScreen, ChangedLinesOnlyStillShowWholePictures) { ExpectWholePictures(320, 200); }
TEST_F(WindowScreen, ChangedLinesOnlyStillShowWholePicturesUnscaled) { ExpectWholePictures(640, 480); }

void WindowScreen::ExpectWholePictures(uint16_t width, uint16_t height) {
  auto animation = fixture::BarsAnimation(150, 3, width, height);
  testing::TestPlatform emulated;
  emulated.Attach(animation);
  emulated.console.capture = true;
  ASSERT_EQ(emulated.RunPlayer({"/L1"}), 0);
  ASSERT_GE(emulated.console.frames.size(), 3u);

  const std::string path = dir_ + "/changing";
  ASSERT_TRUE(fixture::WriteSelfPlaying(fixture::PlayerPath(), animation, path));
  Start(path, {});
  Screen* screen = DefaultScreenOfDisplay(display_);
  WindowSize expected = FitWindow(width, height, WidthOfScreen(screen), HeightOfScreen(screen));
  const uint8_t red[3] = {255, 0, 0};
  std::vector<bool> seen(3, false);
  int torn = 0;
  for (int attempt = 0; attempt < 60; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    auto shot = GrabRoot(display_);
    ASSERT_TRUE(shot);
    auto marker = FindMarker(*shot, red);
    if (!marker) continue;
    bool whole = false;
    for (int k = 0; k < 3; ++k) {
      if (Mismatches(*shot, emulated.console.frames[size_t(k)], marker->first, marker->second,
                     expected.scale) == 0) {
        seen[size_t(k)] = whole = true;
      }
    }
    if (!whole) ++torn;
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
  // A grab may fall between two of the window system's updates; never in many of them.
  EXPECT_LE(torn, 3);
}

TEST_F(WindowScreen, ClosingTheWindowEndsPlayLikeEsc) {
  const std::string path = dir_ + "/closeme";
  ASSERT_TRUE(fixture::WriteSelfPlaying(fixture::PlayerPath(), fixture::BarsAnimation(50, 4), path));
  Start(path, {"/T"});
  Window window = 0;
  for (int attempt = 0; attempt < 100 && !window; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    window = FindWindowNamed(display_, "closeme");
  }
  ASSERT_TRUE(window);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // What a window manager sends for the close button.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
  int status = 0;
  ASSERT_TRUE(Wait(status, std::chrono::seconds(5)));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Output().rfind("timer=", 0), 0u) << Output();
}

class WindowKeys : public WindowScreen {
 protected:
  Window StartShown(const std::string& name, uint16_t speed, int pictures,
                    std::vector<std::string> args) {
    const std::string path = dir_ + "/" + name;
    if (!fixture::WriteSelfPlaying(fixture::PlayerPath(), fixture::BarsAnimation(speed, pictures), path))
      return 0;
    Start(path, std::move(args));
    Window window = 0;
    for (int attempt = 0; attempt < 100 && !window; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      window = FindWindowNamed(display_, name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (window) XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    return window;
  }
  void Key(Window window, KeySym sym, int type, unsigned state = 0) {
    XEvent event{};
    event.xkey.type = type;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display_);
    event.xkey.display = display_;
    event.xkey.same_screen = True;
    event.xkey.state = state;
    event.xkey.keycode = XKeysymToKeycode(display_, sym);
    XSendEvent(display_, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    XFlush(display_);
  }
  void Press(Window window, KeySym sym) {
    Key(window, sym, KeyPress);
    Key(window, sym, KeyRelease);
  }
  long Timer() {
    std::string out = Output();
    return out.rfind("timer=", 0) == 0 ? std::atol(out.c_str() + 6) : -1;
  }
};

TEST_F(WindowKeys, EscEndsPlay) {
  Window window = StartShown("esc", 50, 4, {"/T"});
  ASSERT_TRUE(window);
  Press(window, XK_Escape);
  int status = 0;
  ASSERT_TRUE(Wait(status, std::chrono::seconds(5)));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(Timer(), 0) << Output();
}

TEST_F(WindowKeys, KeypadOneDropsTheWait) {
  // Nine frames a second apart: 9 s without a key.
  Window window = StartShown("one", 1000, 8, {"/T", "/L1"});
  ASSERT_TRUE(window);
  Press(window, XK_KP_1);
  int status = 0;
  ASSERT_TRUE(Wait(status, std::chrono::seconds(10)));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(Timer(), 0) << Output();
  EXPECT_LT(Timer(), 3000);
}

TEST_F(WindowKeys, CtrlCIsTheBreakKey) {
  Window window = StartShown("breakme", 50, 4, {"/T"});
  ASSERT_TRUE(window);
  Key(window, XK_Control_L, KeyPress);
  Key(window, XK_c, KeyPress, ControlMask);
  Key(window, XK_c, KeyRelease, ControlMask);
  Key(window, XK_Control_L, KeyRelease, ControlMask);
  int status = 0;
  ASSERT_TRUE(Wait(status, std::chrono::seconds(5)));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(Output(), "^C\n");
}

}  // namespace
}  // namespace flicrun
