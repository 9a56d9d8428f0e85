// The web provider's parts that are plain C++: the text screen, the page's command line,
// the clock and the program file, and the console driven by a whole run of the player.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flic/raw_chunks.h"
#include "platform/host/heap_arrays.h"
#include "platform/pc/pc_display.h"
#include "platform/pc/text_screen.h"
#include "platform/platform.h"
#include "platform/web/web_console.h"
#include "platform/web/web_dos.h"
#include "startup/entry.h"

namespace flicrun {
namespace {

std::string Row(const TextScreen& s, int row) {
  std::string line(reinterpret_cast<const char*>(s.Cells()) + row * TextScreen::kColumns,
                   TextScreen::kColumns);
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

TEST(TextScreen, LinesWrapAndScrollAsTheBiosWritesThem) {
  TextScreen s;
  s.Write("timer=40\n");
  EXPECT_EQ(Row(s, 0), "timer=40");
  EXPECT_EQ(s.CursorRow(), 1);
  EXPECT_EQ(s.CursorColumn(), 0);
  s.Write("ab\rX\tY\bZ");
  EXPECT_EQ(Row(s, 1), "Xb      Z");
  // Eighty characters leave the cursor on the next line at once.
  s.Clear();
  s.Write(std::string(80, 'a') + "\n");
  EXPECT_EQ(s.CursorRow(), 2);
  // Below the last line the screen scrolls up by one.
  s.Clear();
  for (int i = 0; i < 26; ++i) s.Write("line " + std::to_string(i) + "\n");
  EXPECT_EQ(Row(s, 0), "line 2");
  EXPECT_EQ(Row(s, 23), "line 25");
  EXPECT_EQ(Row(s, 24), "");
  EXPECT_EQ(s.CursorRow(), 24);
  s.Write("\x07");  // the bell leaves nothing
  EXPECT_EQ(s.CursorColumn(), 0);
}

TEST(PageCommandLine, SplitsAtBlanksAndBeforeEveryOption) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitPageCommandLine("/S0/L2/T"), (V{"/S0", "/L2", "/T"}));
  EXPECT_EQ(SplitPageCommandLine("  /s$64   /noxms "), (V{"/s$64", "/noxms"}));
  EXPECT_EQ(SplitPageCommandLine("foo/L1"), (V{"foo", "/L1"}));
  EXPECT_EQ(SplitPageCommandLine(""), V{});
  EXPECT_EQ(SplitPageCommandLine("//"), (V{"/", "/"}));
}

TEST(WebDos, TheProgramFileIsTheAnimationAndATrailerPointingAtIt) {
  const std::vector<uint8_t> animation{1, 2, 3, 4, 5};
  double now = 1000;
  WebDos dos(animation, {"/L1"}, [&] { return now; }, 1000, 86399990.0);
  EXPECT_EQ(dos.Arguments(), std::vector<std::string>{"/L1"});
  uint16_t error = 0;
  EXPECT_EQ(dos.OpenRead("other", error), nullptr);
  EXPECT_EQ(error, kDosFileNotFound);
  auto file = dos.OpenRead(dos.ProgramPath(), error);
  ASSERT_NE(file, nullptr);
  uint32_t length = 0, got = 0;
  file->Length(length);
  EXPECT_EQ(length, 9u);
  uint8_t bytes[9] = {};
  file->Read(bytes, 9, got);
  EXPECT_EQ(got, 9u);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 9), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0, 0}));
  // The time of day follows the page's clock from its anchor, and passes midnight.
  EXPECT_EQ(dos.MillisecondsSinceMidnight(), 86399990u);
  now += 9.5;
  EXPECT_EQ(dos.MillisecondsSinceMidnight(), 86399999u);
  now += 20;
  EXPECT_EQ(dos.MillisecondsSinceMidnight(), 19u);
  now = 0;  // a clock that went back gives the anchor, not a jump
  EXPECT_EQ(dos.MillisecondsSinceMidnight(), 86399990u);
}

// A page whose clock moves when the player sleeps, and by 1 ms at every poll (the frame's
// decoding).
class FakePage : public WebPage {
 public:
  double now = 5000;
  std::vector<uint32_t> sleeps;
  std::vector<std::pair<int, int>> pictures;  // width, height of each shown
  std::vector<uint8_t> last_picture;
  std::vector<std::string> texts;  // the first line of each text shown
  std::vector<uint8_t> keys;
  // Keys pressed once this many pictures have been shown.
  size_t keys_after = 0;
  std::vector<uint8_t> pending;

  double Now() override { return now; }
  void Sleep(uint32_t ms) override {
    sleeps.push_back(ms);
    now += ms ? ms : 0.25;
  }
  void ShowPicture(const uint8_t* rgba, uint16_t width, uint16_t height) override {
    pictures.emplace_back(width, height);
    last_picture.assign(rgba, rgba + size_t(width) * height * 4);
    if (pictures.size() == keys_after) keys.insert(keys.end(), pending.begin(), pending.end());
  }
  void ShowText(const TextScreen& screen) override { texts.push_back(Row(screen, 0)); }
  bool KeyWaiting() override {
    now += 1;
    return !keys.empty();
  }
  uint8_t ReadKey() override {
    uint8_t k = keys.front();
    keys.erase(keys.begin());
    return k;
  }
};

// A 320 x 200 animation of plain pictures at `speed` ms a frame; colour 1 is pure red.
std::vector<uint8_t> Animation(uint16_t speed, int pictures) {
  encode::PictureSequence s;
  s.width = 320;
  s.height = 200;
  s.speed = speed;
  encode::Palette palette{};
  palette[3] = 255;
  s.palettes.push_back(palette);
  for (int i = 0; i < pictures; ++i) s.pictures.emplace_back(320 * 200, uint8_t(i % 2));
  return encode::Write(encode::AnimationFromPictures(s));
}

struct WebRun {
  FakePage page;
  int code = -1;
  std::string text;
  void Play(const std::vector<uint8_t>& animation, const std::string& command_line) {
    WebDos dos(animation, SplitPageCommandLine(command_line), [this] { return page.now; },
               page.now, 12 * 3600 * 1000.0);
    PcDisplay display;
    HeapArrays arrays;
    WebConsole console(display, page);
    WatchedVideo video(display, &console);
    Platform platform{dos, console, video, arrays, {}};
    code = RunProgram(platform);
    console.Finish();
    text = Row(console.Text(), 0);
  }
};

TEST(WebConsole, ShowsEachFrameAndSleepsOutTheDelays) {
  WebRun run;
  run.Play(Animation(40, 3), "/L1/T");
  EXPECT_EQ(run.code, 0);
  // Four frames (three pictures and the ring frame), each shown at its poll, and each
  // followed by a wait handed to the page whole: 40 ms from the release before, less the
  // millisecond of the poll.
  ASSERT_EQ(run.page.pictures.size(), 4u);
  for (auto [w, h] : run.page.pictures) EXPECT_EQ(w * 1000 + h, 320200);
  std::vector<uint32_t> waits;
  for (uint32_t ms : run.page.sleeps)
    if (ms) waits.push_back(ms);
  EXPECT_EQ(waits, (std::vector<uint32_t>{39, 39, 39, 39}));
  // The picture is the screen in R, G, B, A: the ring frame brings back picture 0 (colour 0).
  ASSERT_EQ(run.page.last_picture.size(), 320u * 200 * 4);
  EXPECT_EQ(run.page.last_picture[0], 0);
  EXPECT_EQ(run.page.last_picture[3], 255);
  EXPECT_EQ(run.text, "timer=160");
}

TEST(WebConsole, PlayingWithoutWaitsShowsAtMostOnceARefreshAndStillYields) {
  WebRun run;
  run.Play(Animation(0, 30), "/L4");
  EXPECT_EQ(run.code, 0);
  // No picture shown twice within a refresh, yet the browser got control between them.
  EXPECT_LT(run.page.pictures.size(), 30u * 4);
  EXPECT_GE(run.page.pictures.size(), 1u);
  EXPECT_FALSE(run.page.sleeps.empty());
  for (uint32_t ms : run.page.sleeps) EXPECT_EQ(ms, 0u);
}

TEST(WebConsole, KeysFromThePageReachThePlayer) {
  WebRun run;
  run.page.pending = {'9', 0, 72, 27};  // 9, an arrow key, Esc
  run.page.keys_after = 1;
  run.Play(Animation(40, 5), "/T");
  EXPECT_EQ(run.code, 0);
  // Read at the poll after the first frame: no wait follows it, and Esc ends play there.
  EXPECT_EQ(run.page.pictures.size(), 1u);
  for (uint32_t ms : run.page.sleeps) EXPECT_EQ(ms, 0u);
  EXPECT_EQ(run.text.substr(0, 6), "timer=");
}

TEST(WebConsole, TheTextScreenIsShownClearedAtTheModeSetAndWithTheMessageAtTheEnd) {
  WebRun run;
  run.Play(Animation(40, 2), "/X");
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(run.page.pictures.empty());
  ASSERT_FALSE(run.page.texts.empty());
  EXPECT_EQ(run.page.texts.back(), "Illegal parameter: /X");
}

}  // namespace
}  // namespace flicrun
