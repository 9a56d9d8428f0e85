#include "platform/win/win_clock.h"

#include <windows.h>

#include <algorithm>

namespace flicrun {
namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

struct Counter {
  LARGE_INTEGER frequency{}, start{};
  Counter() {
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
  }
};

const Counter& TheCounter() {
  static const Counter counter;
  return counter;
}

// One timer for the thread's waits. A high-resolution timer wakes within a fraction of a
// millisecond; systems before Windows 10 1803 (and wine) lack it, and there the ordinary
// timer, with the system's timer resolution raised to 1 ms while the program runs, does.
HANDLE TheTimer() {
  static const HANDLE timer = [] {
    HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
    if (!t) {
      t = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
      if (HMODULE winmm = LoadLibraryW(L"winmm.dll")) {
        using TimeBeginPeriod = UINT(WINAPI*)(UINT);
        if (auto begin = reinterpret_cast<TimeBeginPeriod>(
                reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod"))))
          begin(1);
      }
    }
    return t;
  }();
  return timer;
}

}  // namespace

uint64_t CounterMicros() {
  const Counter& c = TheCounter();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t ticks = uint64_t(now.QuadPart - c.start.QuadPart);
  const uint64_t f = uint64_t(c.frequency.QuadPart);
  return ticks / f * 1000000 + ticks % f * 1000000 / f;
}

uint64_t WaitDeadline(uint32_t milliseconds) {
  constexpr uint64_t kReadToAsk = 50;  // microseconds between the player's reading and this
  const uint64_t now = CounterMicros();
  const uint64_t wait = std::max<uint32_t>(milliseconds, 1);
  uint64_t deadline = ((now > kReadToAsk ? now - kReadToAsk : 0) / 1000 + wait) * 1000;
  if (deadline <= now) deadline = (now / 1000 + wait) * 1000;
  return deadline;
}

void SleepUntil(uint64_t deadline, bool wake_on_messages) {
  const uint64_t now = CounterMicros();
  if (deadline <= now) return;
  HANDLE timer = TheTimer();
  LARGE_INTEGER due;
  due.QuadPart = -int64_t((deadline - now) * 10);  // relative, in 100 ns units
  if (!timer || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
    Sleep(DWORD((deadline - now + 999) / 1000));
    return;
  }
  if (wake_on_messages) {
    MsgWaitForMultipleObjectsEx(1, &timer, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  } else {
    WaitForSingleObject(timer, INFINITE);
  }
}

}  // namespace flicrun
