#include "platform/headless/host_clock.h"

#include <ctime>

namespace flicrun {

uint64_t MonotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

void SleepMillis(uint32_t milliseconds) {
  if (milliseconds == 0) return;
  timespec span{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  // Interrupted by a signal, the sleep ends early on purpose: the caller reads the clock
  // again anyway, and the break key is then seen at once.
  ::clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
}

}  // namespace flicrun
