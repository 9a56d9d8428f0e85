// The real player in a window on an X display (run under scripts/xvfb-exec): one window for
// the whole play, shown once at its size; the first frame's picture on the screen, scaled as
// it should be; resizing, full screen, the window's keys and its close button.
//
// The test watches the top-level windows through the root window's events and finds the
// player's window by its process (_NET_WM_PID). Every wait ends on an event or a state, or
// at its deadline; an X error (a window gone between two requests) is recorded, not fatal.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sdl/sdl_console.h"
#include "player_fixture.h"
#include "support/test_platform.h"
#include "support/x_screen.h"

// Last: Xlib's macros (None, Status, Bool...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace flicrun {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Generous: the machines running the tests are shared and often busy.
constexpr milliseconds kShown{20000};
constexpr milliseconds kEnded{20000};

std::vector<std::string> g_x_errors;

int RecordXError(Display* display, XErrorEvent* error) {
  char text[128] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  g_x_errors.push_back(std::string(text) + " (request " + std::to_string(error->request_code) +
                       ", resource " + std::to_string(error->resourceid) + ")");
  return 0;
}

std::string XErrors() {
  std::string all;
  for (const auto& e : g_x_errors) all += e + "\n";
  return all;
}

using testing::FindMarker;
using testing::GrabRoot;
using testing::Shot;

// The middle one of the `shown` screen positions that show source position `i` of `size`
// when nearest-pixel scaling shows position floor(x * size / shown) at x.
int Middle(int i, int size, int shown) {
  auto first = [&](int k) { return int((int64_t(k) * shown + size - 1) / size); };
  return (first(i) + first(i + 1) - 1) / 2;
}

// Pixels of `expected` that the screen does not show where a picture of `shown_w` x
// `shown_h` with its corner at `x0`, `y0` puts them.
int Mismatches(const Shot& shot, const Picture& expected, int x0, int y0, int shown_w, int shown_h) {
  int bad = 0;
  for (int j = 0; j < expected.height; ++j)
    for (int i = 0; i < expected.width; ++i) {
      int x = x0 + Middle(i, expected.width, shown_w);
      int y = y0 + Middle(j, expected.height, shown_h);
      if (x >= shot.width || y >= shot.height) return expected.width * expected.height;
      const uint8_t* want = &expected.rgb[(size_t(j) * expected.width + size_t(i)) * 3];
      if (!std::equal(want, want + 3, shot.At(x, y))) ++bad;
    }
  return bad;
}

// What the root window's events tell of a top-level window.
struct TopWindow {
  std::string name;
  long pid = 0;
  int maps = 0;
  int unmaps = 0;
  bool destroyed = false;
  int width = 0, height = 0;          // now
  int map_width = 0, map_height = 0;  // when first shown
  int resizes_while_shown = 0;        // size changes between the first map and the end
};

// A request for full screen (or its end) that a client sent the window manager.
struct StateRequest {
  Window window;
  long action;  // 1 add, 0 remove
};

class XWatch {
 public:
  explicit XWatch(Display* d) : d_(d) {
    net_wm_pid_ = XInternAtom(d_, "_NET_WM_PID", False);
    net_wm_state_ = XInternAtom(d_, "_NET_WM_STATE", False);
    fullscreen_ = XInternAtom(d_, "_NET_WM_STATE_FULLSCREEN", False);
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
    XSync(d_, False);
  }

  const std::map<Window, TopWindow>& Tops() const { return tops_; }
  const std::vector<StateRequest>& StateRequests() const { return state_requests_; }

  // The shown window of process `pid`, or 0.
  Window ShownWindowOf(pid_t pid) const {
    for (const auto& [id, top] : tops_)
      if (top.pid == pid && top.maps > top.unmaps && !top.destroyed) return id;
    return 0;
  }

  // Handles every event that has come, then waits for more (or a state) until `done`
  // holds or the time is up. The state is looked at again at least every 20 ms, for what
  // no X event announces (a process's end, a picture drawn).
  bool Until(const std::function<bool()>& done, milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
      Drain();
      if (done()) return true;
      const auto now = Clock::now();
      if (now >= end) return false;
      auto left = std::chrono::duration_cast<milliseconds>(end - now).count();
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&p, 1, int(std::min<long long>(left, 20)));
    }
  }

  void Drain() {
    while (XPending(d_)) {
      XEvent event;
      XNextEvent(d_, &event);
      Handle(event);
    }
  }

 private:
  void Handle(const XEvent& event) {
    switch (event.type) {
      case CreateNotify: {
        if (event.xcreatewindow.parent != DefaultRootWindow(d_)) break;
        Window w = event.xcreatewindow.window;
        TopWindow& top = tops_[w];
        top.width = event.xcreatewindow.width;
        top.height = event.xcreatewindow.height;
        // Properties set from now on are announced; those set already are read here.
        XSelectInput(d_, w, PropertyChangeMask);
        ReadName(w, top);
        ReadPid(w, top);
        break;
      }
      case PropertyNotify: {
        auto it = tops_.find(event.xproperty.window);
        if (it == tops_.end()) break;
        if (event.xproperty.atom == XA_WM_NAME) ReadName(it->first, it->second);
        if (event.xproperty.atom == net_wm_pid_) ReadPid(it->first, it->second);
        break;
      }
      case MapNotify:
        if (auto it = tops_.find(event.xmap.window); it != tops_.end()) {
          TopWindow& top = it->second;
          if (top.maps++ == 0) {
            top.map_width = top.width;
            top.map_height = top.height;
          }
        }
        break;
      case UnmapNotify:
        if (auto it = tops_.find(event.xunmap.window); it != tops_.end()) ++it->second.unmaps;
        break;
      case DestroyNotify:
        if (auto it = tops_.find(event.xdestroywindow.window); it != tops_.end())
          it->second.destroyed = true;
        break;
      case ConfigureNotify:
        if (auto it = tops_.find(event.xconfigure.window); it != tops_.end()) {
          TopWindow& top = it->second;
          if (top.width != event.xconfigure.width || top.height != event.xconfigure.height) {
            if (top.maps > 0) ++top.resizes_while_shown;
            top.width = event.xconfigure.width;
            top.height = event.xconfigure.height;
          }
        }
        break;
      case ClientMessage:
        if (event.xclient.message_type == net_wm_state_ &&
            (Atom(event.xclient.data.l[1]) == fullscreen_ ||
             Atom(event.xclient.data.l[2]) == fullscreen_))
          state_requests_.push_back({event.xclient.window, event.xclient.data.l[0]});
        break;
      default:
        break;
    }
  }

  void ReadName(Window w, TopWindow& top) {
    char* name = nullptr;
    if (XFetchName(d_, w, &name) && name) top.name = name;
    if (name) XFree(name);
  }

  void ReadPid(Window w, TopWindow& top) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, net_wm_pid_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32 && count == 1)
      top.pid = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
  }

  Display* d_;
  Atom net_wm_pid_, net_wm_state_, fullscreen_;
  std::map<Window, TopWindow> tops_;
  std::vector<StateRequest> state_requests_;
};

class WindowScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under scripts/xvfb-exec)";
    XSetErrorHandler(RecordXError);
    g_x_errors.clear();
    display_ = testing::OpenDisplayWithin(kShown);
    ASSERT_TRUE(display_) << "cannot open " << display;
    watch_.emplace(display_);
    char dir_template[] = "/tmp/flicrun-window-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir_template));
    dir_ = dir_template;
  }
  void TearDown() override {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (wm_check_) {
      XDeleteProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False));
      XDestroyWindow(display_, wm_check_);
      XSync(display_, False);
    }
    watch_.reset();
    if (display_) XCloseDisplay(display_);
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // Starts the self-playing file with its output in out.txt.
  void Start(const std::string& path, std::vector<std::string> args) {
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::setsid();  // no terminal to fall back on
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
  std::string Make(const std::string& name, const std::vector<uint8_t>& animation) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(fixture::WriteSelfPlaying(fixture::PlayerPath(), animation, path));
    return path;
  }
  // The player's window once it is shown, or 0.
  Window WaitShown() {
    Window window = 0;
    watch_->Until([&] { return (window = watch_->ShownWindowOf(child_)) != 0; }, kShown);
    return window;
  }
  // The player's end; false when it has not ended in time.
  bool WaitEnd(int& status, milliseconds limit = kEnded) {
    return watch_->Until(
        [&] {
          if (::waitpid(child_, &status, WNOHANG) != child_) return false;
          child_ = -1;
          return true;
        },
        limit);
  }
  std::string Output() {
    std::ifstream in(dir_ + "/out.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits until the screen shows `picture` at `shown_w` x `shown_h`; its corner then.
  std::optional<std::pair<int, int>> WaitPicture(const Picture& picture, int shown_w, int shown_h) {
    std::optional<std::pair<int, int>> corner;
    watch_->Until(
        [&] {
          auto shot = GrabRoot(display_);
          if (!shot) return false;
          auto marker = FindMarker(*shot);
          if (!marker) return false;
          last_mismatches_ = Mismatches(*shot, picture, marker->first, marker->second, shown_w, shown_h);
          last_corner_ = *marker;
          if (last_mismatches_ != 0) return false;
          corner = marker;
          return true;
        },
        kShown);
    return corner;
  }
  Screen* TheScreen() { return DefaultScreenOfDisplay(display_); }

  // Says on the root window that a window manager runs, as one does (a window of its own
  // named on the root window and on itself), until the test ends.
  void AnnounceWindowManager() {
    Window root = DefaultRootWindow(display_);
    wm_check_ = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
    Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    for (Window w : {root, wm_check_})
      XChangeProperty(display_, w, check, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&wm_check_), 1);
    XSync(display_, False);
  }

  // What the last grab of WaitPicture found, for the messages of a failure.
  std::string LastGrab() const {
    return "last grab: " + std::to_string(last_mismatches_) + " pixels differ, corner at " +
           std::to_string(last_corner_.first) + "," + std::to_string(last_corner_.second);
  }

  void ExpectWholePictures(uint16_t width, uint16_t height);

  Display* display_ = nullptr;
  Window wm_check_ = 0;
  std::optional<XWatch> watch_;
  int last_mismatches_ = -1;
  std::pair<int, int> last_corner_{-1, -1};
  std::string dir_;
  pid_t child_ = -1;
};

using testing::PicturesOf;

TEST_F(WindowScreen, OnePlayMakesOneWindowShownOnceAtItsSize) {
  const std::string path = Make("once", fixture::BarsAnimation(40, 6));
  Start(path, {"/L2"});
  int status = 0;
  ASSERT_TRUE(WaitEnd(status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Until the window's end has come through.
  watch_->Until([&] {
    for (const auto& [id, top] : watch_->Tops())
      if (top.name == "once" && !top.destroyed) return false;
    return true;
  }, kEnded);

  WindowSize expected = FitWindow(320, 200, WidthOfScreen(TheScreen()), HeightOfScreen(TheScreen()));
  int named = 0;
  for (const auto& [id, top] : watch_->Tops()) {
    if (top.name != "once") continue;
    ++named;
    EXPECT_EQ(top.maps, 1);
    EXPECT_EQ(top.map_width, expected.width);
    EXPECT_EQ(top.map_height, expected.height);
    EXPECT_EQ(top.resizes_while_shown, 0);
    EXPECT_TRUE(top.destroyed);
  }
  EXPECT_EQ(named, 1) << XErrors();
}

TEST_F(WindowScreen, ShowsTheFirstFrameScaledAt4To3) {
  auto animation = fixture::BarsAnimation(100, 1);  // one picture: it stays on the screen
  auto pictures = PicturesOf(animation);
  ASSERT_FALSE(pictures.empty());
  const Picture& first = pictures[0];
  ASSERT_EQ(first.width, 320);
  ASSERT_EQ(first.height, 200);

  Start(Make("bars", animation), {});
  ASSERT_TRUE(WaitShown()) << XErrors();
  WindowSize expected = FitWindow(320, 200, WidthOfScreen(TheScreen()), HeightOfScreen(TheScreen()));
  auto corner = WaitPicture(first, expected.width, expected.height);
  ASSERT_TRUE(corner) << "scale " << expected.scale << ", " << LastGrab();
  // Centred on the screen, with no window manager to move it.
  EXPECT_EQ(corner->first, (WidthOfScreen(TheScreen()) - expected.width) / 2);
  EXPECT_EQ(corner->second, (HeightOfScreen(TheScreen()) - expected.height) / 2);

  // SIGTERM closes the window and ends the program by that signal.
  ::kill(child_, SIGTERM);
  int status = 0;
  ASSERT_TRUE(WaitEnd(status));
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
  auto pictures = PicturesOf(animation);
  ASSERT_GE(pictures.size(), 3u);
  Start(Make("changing", animation), {});
  ASSERT_TRUE(WaitShown()) << XErrors();
  WindowSize expected = FitWindow(width, height, WidthOfScreen(TheScreen()), HeightOfScreen(TheScreen()));
  std::vector<bool> seen(3, false);
  int grabs = 0, torn = 0;
  // A grab every 45 ms at most, until every picture has been seen whole at least twice
  // over or 60 grabs are done.
  auto next = Clock::now();
  watch_->Until([&] {
    if (Clock::now() < next) return false;
    next = Clock::now() + milliseconds(45);
    auto shot = GrabRoot(display_);
    if (!shot) return false;
    auto marker = FindMarker(*shot);
    if (!marker) return false;
    ++grabs;
    bool whole = false;
    for (size_t k = 0; k < 3; ++k)
      if (Mismatches(*shot, pictures[k], marker->first, marker->second, expected.width, expected.height) == 0)
        seen[k] = whole = true;
    if (!whole) ++torn;
    return grabs >= 60;
  }, seconds(60));
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]) << grabs << " grabs";
  // A grab may fall between two of the window system's updates; never in many of them.
  EXPECT_LE(torn, 3) << grabs << " grabs";
}

// The window can be resized and maximised; the picture fills the new size at its shape.
TEST_F(WindowScreen, ResizedWindowRescalesThePictureAtItsShape) {
  auto animation = fixture::BarsAnimation(100, 1);
  auto pictures = PicturesOf(animation);
  ASSERT_FALSE(pictures.empty());
  Start(Make("resize", animation), {});
  Window window = WaitShown();
  ASSERT_TRUE(window) << XErrors();

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(display_, window, &hints, &supplied));
  if ((hints.flags & PMinSize) && (hints.flags & PMaxSize)) {
    EXPECT_TRUE(hints.max_width > hints.min_width && hints.max_height > hints.min_height)
        << "min " << hints.min_width << "x" << hints.min_height << " max " << hints.max_width
        << "x" << hints.max_height;
  }

  struct Case {
    int width, height;     // the window
    int shown_w, shown_h;  // the picture in it
  };
  // Wider than 4:3: bars left and right; taller: bars above and below; a size that is no
  // whole multiple of the screen.
  for (const Case& c : {Case{700, 300, 400, 300}, Case{500, 600, 500, 375}, Case{333, 250, 333, 249}}) {
    XResizeWindow(display_, window, unsigned(c.width), unsigned(c.height));
    XFlush(display_);
    ASSERT_TRUE(watch_->Until([&] {
      auto it = watch_->Tops().find(window);
      return it != watch_->Tops().end() && it->second.width == c.width && it->second.height == c.height;
    }, kShown));
    XWindowAttributes a{};
    Window child = 0;
    int wx = 0, wy = 0;
    ASSERT_TRUE(XGetWindowAttributes(display_, window, &a));
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &wx, &wy, &child);
    auto corner = WaitPicture(pictures[0], c.shown_w, c.shown_h);
    ASSERT_TRUE(corner) << c.width << "x" << c.height << ", " << LastGrab();
    EXPECT_EQ(corner->first, wx + (c.width - c.shown_w) / 2) << c.width << "x" << c.height;
    EXPECT_EQ(corner->second, wy + (c.height - c.shown_h) / 2) << c.width << "x" << c.height;
  }
}

class WindowKeys : public WindowScreen {
 protected:
  Window StartShown(const std::string& name, uint16_t speed, int pictures,
                    std::vector<std::string> args) {
    Start(Make(name, fixture::BarsAnimation(speed, pictures)), std::move(args));
    Window window = WaitShown();
    if (window) XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    return window;
  }
  void Key(Window window, KeySym sym, int type, unsigned state = 0) {
    testing::SendKey(display_, window, sym, type, state);
  }
  void Press(Window window, KeySym sym) {
    Key(window, sym, KeyPress);
    Key(window, sym, KeyRelease);
  }
  long Timer() {
    std::string out = Output();
    return out.rfind("timer=", 0) == 0 ? std::atol(out.c_str() + 6) : -1;
  }
  // The full-screen requests of `window` seen so far: 1 to enter, 0 to leave.
  std::vector<long> FullScreenRequests(Window window) {
    std::vector<long> actions;
    for (const StateRequest& r : watch_->StateRequests())
      if (r.window == window) actions.push_back(r.action);
    return actions;
  }
};

TEST_F(WindowKeys, EscEndsPlay) {
  Window window = StartShown("esc", 50, 4, {"/T"});
  ASSERT_TRUE(window) << XErrors();
  Press(window, XK_Escape);
  int status = 0;
  ASSERT_TRUE(WaitEnd(status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(Timer(), 0) << Output();
}

TEST_F(WindowKeys, KeypadOneDropsTheWait) {
  // Nine frames a second apart: 9 s without a key.
  Window window = StartShown("one", 1000, 8, {"/T", "/L1"});
  ASSERT_TRUE(window) << XErrors();
  Press(window, XK_KP_1);
  int status = 0;
  ASSERT_TRUE(WaitEnd(status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(Timer(), 0) << Output();
  EXPECT_LT(Timer(), 3000);
}

TEST_F(WindowKeys, CtrlCIsTheBreakKey) {
  Window window = StartShown("breakme", 50, 4, {"/T"});
  ASSERT_TRUE(window) << XErrors();
  Key(window, XK_Control_L, KeyPress);
  Key(window, XK_c, KeyPress, ControlMask);
  Key(window, XK_c, KeyRelease, ControlMask);
  Key(window, XK_Control_L, KeyRelease, ControlMask);
  int status = 0;
  ASSERT_TRUE(WaitEnd(status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(Output(), "^C\n");
}

// F11 and Alt+Enter ask the window manager for full screen and back; play goes on, and
// the keys do not reach the player. The test stands for the window manager: it announces
// one and sees the requests.
TEST_F(WindowKeys, F11AndAltEnterToggleFullScreen) {
  AnnounceWindowManager();
  Window window = StartShown("full", 50, 4, {"/T"});
  ASSERT_TRUE(window) << XErrors();
  Press(window, XK_F11);
  ASSERT_TRUE(watch_->Until([&] { return FullScreenRequests(window).size() >= 1; }, kShown));
  Key(window, XK_Alt_L, KeyPress);
  Key(window, XK_Return, KeyPress, Mod1Mask);
  Key(window, XK_Return, KeyRelease, Mod1Mask);
  Key(window, XK_Alt_L, KeyRelease, Mod1Mask);
  ASSERT_TRUE(watch_->Until([&] { return FullScreenRequests(window).size() >= 2; }, kShown));
  EXPECT_EQ(FullScreenRequests(window), (std::vector<long>{1, 0}));
  int status = 0;
  EXPECT_FALSE(::waitpid(child_, &status, WNOHANG) == child_) << "play ended";
  Press(window, XK_Escape);
  ASSERT_TRUE(WaitEnd(status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Full screen and back after the user has resized the window, with no window manager to
// grant full screen: the window covers the screen by itself and comes back to the size it
// had; at each step the picture fills the window at its shape, never drawn at another size
// and clipped.
TEST_F(WindowKeys, F11AfterAResizeKeepsThePictureFitted) {
  auto animation = fixture::BarsAnimation(50, 3);
  auto pictures = PicturesOf(animation);
  ASSERT_GE(pictures.size(), 3u);
  Start(Make("refit", animation), {});
  Window window = WaitShown();
  ASSERT_TRUE(window) << XErrors();
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);

  auto sized = [&](int width, int height) {
    return watch_->Until([&] {
      auto it = watch_->Tops().find(window);
      return it != watch_->Tops().end() && it->second.width == width && it->second.height == height;
    }, kShown);
  };
  // The pictures at the shape of the window's present size, centred in it: each of the
  // three seen so, hence drawn at least twice since the step was taken.
  auto fitted = [&](const char* step) {
    std::string why;
    std::vector<bool> seen(3, false);
    const bool shown = watch_->Until([&] {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(display_, window, &a)) return false;
      int wx = 0, wy = 0;
      Window child = 0;
      XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &wx, &wy, &child);
      // 320 x 200 at 4:3, as the window shows it.
      int shown_w = a.width, shown_h = a.width * 240 / 320;
      if (int64_t(a.width) * 240 > int64_t(a.height) * 320) {
        shown_h = a.height;
        shown_w = a.height * 320 / 240;
      }
      auto shot = GrabRoot(display_);
      if (!shot) return false;
      auto marker = FindMarker(*shot);
      why = std::string(step) + ": window " + std::to_string(a.width) + "x" + std::to_string(a.height);
      if (!marker) return false;
      int bad = pictures[0].width * pictures[0].height;
      for (size_t k = 0; k < 3; ++k) {
        const int differ = Mismatches(*shot, pictures[k], marker->first, marker->second, shown_w, shown_h);
        bad = std::min(bad, differ);
        if (differ == 0 && marker->first == wx + (a.width - shown_w) / 2 &&
            marker->second == wy + (a.height - shown_h) / 2)
          seen[k] = true;
      }
      why += ", " + std::to_string(bad) + " pixels differ, corner at " + std::to_string(marker->first) +
             "," + std::to_string(marker->second);
      return seen[0] && seen[1] && seen[2];
    }, kShown);
    EXPECT_TRUE(shown) << why;
  };

  XResizeWindow(display_, window, 900, 300);
  XFlush(display_);
  ASSERT_TRUE(sized(900, 300));
  fitted("resized");
  Press(window, XK_F11);
  ASSERT_TRUE(sized(WidthOfScreen(TheScreen()), HeightOfScreen(TheScreen())));
  fitted("full screen");
  Press(window, XK_F11);
  ASSERT_TRUE(sized(900, 300));
  fitted("full screen left");
  EXPECT_TRUE(FullScreenRequests(window).empty());
  // And once more at another size.
  XResizeWindow(display_, window, 500, 600);
  XFlush(display_);
  ASSERT_TRUE(sized(500, 600));
  fitted("resized again");
}
TEST_F(WindowKeys, ClosingTheWindowEndsPlayLikeEsc) {
  Window window = StartShown("closeme", 50, 4, {"/T"});
  ASSERT_TRUE(window) << XErrors();
  testing::SendClose(display_, window);
  int status = 0;
  ASSERT_TRUE(WaitEnd(status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Output().rfind("timer=", 0), 0u) << Output();
}

}  // namespace
}  // namespace flicrun
