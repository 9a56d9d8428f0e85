// The monotonic clock and the short sleeps of the front ends.
#pragma once

#include <cstdint>

namespace flicrun {

// Microseconds of the monotonic clock.
uint64_t MonotonicMicros();

// Sleeps for `microseconds`, or less when a signal arrives.
void SleepMicros(uint64_t microseconds);

// How long a front end sleeps when the player asks to wait `milliseconds`: a millisecond
// short of it, then in quarters of a millisecond. The player's clock counts whole
// milliseconds, so this releases a frame within a fraction of a millisecond of the tick
// that ends its wait, with a handful of wake-ups a frame.
uint64_t IdleMicros(uint32_t milliseconds);

}  // namespace flicrun
