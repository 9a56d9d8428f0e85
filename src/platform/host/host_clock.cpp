#include "platform/host/host_clock.h"

#include <algorithm>
#include <ctime>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace flicrun {

uint64_t MonotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

uint64_t IdleDeadline(uint32_t milliseconds) {
#ifdef __linux__
  // Sleeps end on time: the kernel's default slack of 50 us would move every release by as
  // much, and on a busy machine by more.
  static const bool no_slack = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)no_slack;
#endif
  constexpr uint64_t kReadToAsk = 50;  // microseconds between the player's reading and this
  const uint64_t now = MonotonicMicros();
  const uint64_t wait = std::max<uint32_t>(milliseconds, 1);
  uint64_t deadline = ((now > kReadToAsk ? now - kReadToAsk : 0) / 1000 + wait) * 1000;
  if (deadline <= now) deadline = (now / 1000 + wait) * 1000;
  return deadline;
}

void SleepUntilMicros(uint64_t deadline) {
  timespec at{time_t(deadline / 1000000), long(deadline % 1000000) * 1000L};
  ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}

void SleepMicros(uint64_t microseconds) {
  if (microseconds == 0) return;
  timespec span{time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000L};
  // Interrupted by a signal, the sleep ends early on purpose: the caller reads the clock
  // again anyway, and the break key is then seen at once.
  ::clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
}

}  // namespace flicrun
