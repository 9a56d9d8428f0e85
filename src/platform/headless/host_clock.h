// The monotonic clock and the short sleeps of the front ends.
#pragma once

#include <cstdint>

namespace flicrun {

// Microseconds of the monotonic clock.
uint64_t MonotonicMicros();

// Sleeps for `milliseconds`, or less when a signal arrives.
void SleepMillis(uint32_t milliseconds);

}  // namespace flicrun
