#include "player/play.h"

#include <string>

#include "decode/dispatch.h"
#include "display/mode_choice.h"
#include "source/chunk_reader.h"
#include "source/headers.h"
#include "source/replay_cache.h"
#include "run/messages.h"

namespace flicrun {
namespace {

constexpr uint8_t kEsc = 27;
constexpr int64_t kMsPerDay = 86400000;

// The delays the digit keys 1 to 9 choose; 0 goes back to the base delay.
constexpr int32_t kKeyDelays[10] = {0, 0, 33, 42, 75, 125, 175, 275, 375, 500};

void ApplyKey(Run& run, uint8_t key) {
  PlayerState& p = run.player;
  if (key == 0) {
    // An extended key: its code follows at once, and is moved above 127 so that it can
    // never pass for a digit or Esc.
    ReadKeyCode(run);
    return;
  }
  if (key == kEsc) {
    p.StopRequested = true;
  } else if (key == '0') {
    p.FrameDelay = p.BaseDelay;
  } else if (key >= '1' && key <= '9') {
    p.FrameDelay = kKeyDelays[key - '0'];
  }
}

// Waits until FrameDelay has passed since WaitReference. The reference moves to the moment
// of release, so decoding time counts as part of the delay and there is no catching up.
void WaitFrameDelay(Run& run) {
  PlayerState& p = run.player;
  uint32_t t = MillisecondClock(run);
  // t < WaitReference only when the clock has passed midnight since the reference was
  // taken: the wait ends at that crossing instead of running on for a day.
  while (t >= p.WaitReference && int32_t(t - p.WaitReference) < p.FrameDelay) {
    run.platform.console.Idle(uint32_t(p.FrameDelay - int32_t(t - p.WaitReference)));
    t = MillisecondClock(run);
  }
  p.WaitReference = t;
}

}  // namespace

int32_t HeaderFrameDelay(const AnimationHeader& header) {
  uint32_t speed = header.Speed;
  // FLI speeds are in 1/70 s, rounded to the nearest millisecond.
  if (header.Magic == kFliMagic) return int32_t(flic::FliSpeedMs(speed));
  return int32_t(speed);
}

uint32_t MillisecondClock(Run& run) {
  PlayerState& p = run.player;
  uint32_t now = run.platform.dos.MillisecondsSinceMidnight();
  if (now < p.LastClock) ++p.ClockDays;
  p.LastClock = now;
  return now;
}

bool KeyWaiting(Run& run) {
  Console& console = run.platform.console;
  bool waiting = console.KeyPressed();
  if (console.BreakPending()) BreakStop(run);
  return waiting;
}

uint8_t ReadKeyCode(Run& run) {
  Console& console = run.platform.console;
  if (console.BreakPending()) BreakStop(run);
  return console.ReadKey();
}

void BreakStop(Run& run) {
  if (run.cache.CacheInUse) ReleaseReplayCache(run);
  SetTextMode(run);
  run.platform.console.Write("^C\n");
  run.platform.Halt(255);
}

void Play(Run& run) {
  PlayerState& p = run.player;
  run.saved_exit_proc = run.platform.exit.proc;
  run.cache.BlockIndex = 0;
  OpenAttachedAnimation(run);
  ChooseScreenMode(run);
  InstallExitReport(run);
  CentrePicture(run);
  p.FrameIndex = 0;
  p.StopRequested = false;
  ApplyFirstFrameRule(run);
  p.WaitReference = MillisecondClock(run);
  p.FrameDelay = HeaderFrameDelay(run.header);
  if (run.options.DelayOverride != -1) p.FrameDelay = run.options.DelayOverride;
  p.BaseDelay = p.FrameDelay;
  p.PassCount = 0;
  p.PlayStart = MillisecondClock(run);
  p.ClockDays = 0;
  run.cache.CacheInUse = false;

  while (!p.StopRequested) {
    LoadFrame(run);
    DecodeFrame(run);
    bool keys_read = false;
    while (KeyWaiting(run)) {
      keys_read = true;
      ApplyKey(run, ReadKeyCode(run));
    }
    if (!keys_read && p.FrameDelay != 0 && run.frame.Magic != kFrameMagicNoWait)
      WaitFrameDelay(run);
    // Frames that are never waited for still read the clock once, so that the timing
    // report counts every midnight the play runs through.
    MillisecondClock(run);
    ++p.FrameIndex;
    if (p.FrameIndex > int32_t(run.header.FrameCount)) {
      p.FrameIndex = 1;
      ++p.PassCount;
      if (int64_t(p.PassCount) == int64_t(run.options.PassLimit)) p.StopRequested = true;
    }
  }

  uint32_t now = MillisecondClock(run);
  int64_t elapsed = int64_t(now) - int64_t(p.PlayStart) + int64_t(p.ClockDays) * kMsPerDay;
  if (run.cache.CacheInUse) ReleaseReplayCache(run);
  SetTextMode(run);
  if (run.options.TimingReport) WriteLine(run, "timer=" + std::to_string(elapsed));
  run.file.reset();
}

}  // namespace flicrun
