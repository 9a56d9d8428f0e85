#include "platform/headless/host_clock.h"

#include <ctime>

namespace flicrun {

uint64_t MonotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

uint64_t IdleMicros(uint32_t milliseconds) {
  return milliseconds <= 1 ? 250 : uint64_t(milliseconds - 1) * 1000;
}

void SleepMicros(uint64_t microseconds) {
  if (microseconds == 0) return;
  timespec span{time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000L};
  // Interrupted by a signal, the sleep ends early on purpose: the caller reads the clock
  // again anyway, and the break key is then seen at once.
  ::clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
}

}  // namespace flicrun
