#include <gtest/gtest.h>

#include "platform/headless/headless_console.h"
#include "platform/headless/watched_video.h"

namespace flicrun {
namespace {

TEST(CaptureConsole, OneCallbackAPollAndFalseIsEsc) {
  PcDisplay display;
  std::vector<uint32_t> seen;
  CaptureConsole console(display, [&](const PcDisplay& d, uint32_t poll) {
    EXPECT_EQ(&d, &display);
    seen.push_back(poll);
    return poll < 2;
  });
  // Polls as the player makes them: test, and read while a key waits.
  EXPECT_FALSE(console.KeyPressed());
  EXPECT_FALSE(console.KeyPressed());
  ASSERT_TRUE(console.KeyPressed());  // the third poll answers false: Esc
  EXPECT_EQ(console.ReadKey(), 27);
  EXPECT_FALSE(console.KeyPressed());  // the same poll, no new callback
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(console.Polls(), 3u);
}

class FixedDos : public Dos {
 public:
  std::string path = "/somewhere/PLAYER";
  std::string ProgramPath() override { return path; }
  std::vector<std::string> Arguments() override { return {"/T"}; }
  std::unique_ptr<DosFile> OpenRead(const std::string&, uint16_t& error) override {
    error = kDosFileNotFound;
    return nullptr;
  }
  uint32_t MillisecondsSinceMidnight() override { return 0; }
  const uint8_t* CountryCaseMap() override { return CodePage437CaseMap(); }
};

TEST(CaptureConsole, WaitsMoveTheVirtualClockOnly) {
  FixedDos inner;
  VirtualClock clock;
  VirtualClockDos dos(inner, clock);
  PcDisplay display;
  CaptureConsole console(display, nullptr, &clock);
  uint32_t start = dos.MillisecondsSinceMidnight();
  console.Idle(40);
  console.Idle(0);
  EXPECT_EQ(dos.MillisecondsSinceMidnight(), start + 41);
  EXPECT_EQ(dos.ProgramPath(), inner.path);
  EXPECT_EQ(dos.Arguments(), std::vector<std::string>{"/T"});
  console.Write("timer=0\n");
  EXPECT_EQ(console.Output(), "timer=0\n");
  // Midnight wraps the clock as the DOS clock does.
  clock.ms = 86399990;
  clock.Advance(20);
  EXPECT_EQ(dos.MillisecondsSinceMidnight(), 10u);
}

}  // namespace
}  // namespace flicrun

namespace flicrun {
namespace {

class CountingObserver : public ModeObserver {
 public:
  void ModeSet() override { ++sets; }
  int sets = 0;
};

TEST(WatchedVideo, TellsOfEveryModeSetAndNothingElse) {
  PcDisplay display;
  CountingObserver observer;
  WatchedVideo video(display, &observer);
  video.SetMode(0x13);
  EXPECT_EQ(observer.sets, 1);
  EXPECT_EQ(display.Width(), 320);
  uint8_t dac[3] = {63, 0, 0};
  video.SetDacBlock(0, 1, dac);
  video.Window().StoreByte(0, 1);
  video.Vbe(0x05, 0, 0, 0, {});  // window control: no mode set
  EXPECT_EQ(observer.sets, 1);
  EXPECT_EQ(video.Vbe(0x02, 0x101, 0, 0, {}), kVbeSuccess);  // 640 x 480 x 8
  EXPECT_EQ(observer.sets, 2);
  EXPECT_EQ(display.Width(), 640);
  video.Vbe(0x02, 0x1FF, 0, 0, {});  // no such mode: nothing changes
  EXPECT_EQ(observer.sets, 2);
  video.SetMode(3);
  EXPECT_EQ(observer.sets, 3);
  EXPECT_TRUE(display.InTextMode());
}

}  // namespace
}  // namespace flicrun
