#include <gtest/gtest.h>

#include <chrono>

#include "platform/headless/headless_console.h"
#include "platform/host/heap_arrays.h"
#include "platform/pc/watched_video.h"
#include "player_fixture.h"
#include "startup/entry.h"
#include "support/test_platform.h"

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

namespace flicrun {
namespace {

// The capture console under the whole player, as the exports use it.
struct CapturedRun {
  testing::MemoryDos file;
  VirtualClock clock;
  VirtualClockDos dos{file, clock};
  PcDisplay display;
  HeapArrays arrays;
  std::vector<Picture> pictures;
  std::vector<uint32_t> times;
  uint32_t stop_after = UINT32_MAX;
  CaptureConsole console{display, [this](const PcDisplay& d, uint32_t poll) {
                           pictures.push_back(d.Snapshot());
                           times.push_back(clock.ms);
                           return poll + 1 < stop_after;
                         },
                         &clock};
  Platform platform{dos, console, display, arrays, {}};

  int Run(const std::vector<uint8_t>& animation, std::vector<std::string> args) {
    file.file = testing::SelfPlayingFile(std::vector<uint8_t>(1000, 0x90), animation);
    file.args = std::move(args);
    return RunProgram(platform);
  }
};

TEST(CaptureConsole, SeesEveryFrameTheSameAsTheTestPlatform) {
  // Frames of 5 s: waiting them out in real time would take 40 s, which no machine,
  // however slow or busy, confuses with the moment a virtual clock takes.
  auto animation = fixture::BarsAnimation(5000, 3);
  testing::TestPlatform reference;
  reference.Attach(animation);
  reference.console.capture = true;
  ASSERT_EQ(reference.RunPlayer({"/L2"}), 0);

  CapturedRun run;
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run.Run(animation, {"/L2", "/T"}), 0);
  // Eight frame delays passed on the virtual clock, none in real time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_EQ(run.pictures.size(), reference.console.frames.size());
  for (size_t i = 0; i < run.pictures.size(); ++i) {
    EXPECT_EQ(run.pictures[i].rgb, reference.console.frames[i].rgb) << "frame " << i;
    if (i > 0) {
      EXPECT_EQ(run.times[i] - run.times[i - 1], 5000u) << "frame " << i;
    }
  }
  EXPECT_EQ(run.console.Output(), "timer=" + std::to_string(5000 * run.pictures.size()) + "\n");
}

TEST(CaptureConsole, FalseEndsPlayAfterThatFrame) {
  CapturedRun run;
  run.stop_after = 2;
  ASSERT_EQ(run.Run(fixture::BarsAnimation(40, 5), {"/T"}), 0);
  EXPECT_EQ(run.pictures.size(), 2u);
  EXPECT_EQ(run.console.Output().rfind("timer=", 0), 0u);
  EXPECT_TRUE(run.display.InTextMode());
}

}  // namespace
}  // namespace flicrun
