// The monotonic clock and the short sleeps of the front ends.
#pragma once

#include <cstdint>

namespace flicrun {

// Microseconds of the monotonic clock.
uint64_t MonotonicMicros();

// Sleeps for `microseconds`, or less when a signal arrives.
void SleepMicros(uint64_t microseconds);

// Sleeps until the monotonic clock reads `deadline` (microseconds), or less when a signal
// arrives.
void SleepUntilMicros(uint64_t deadline);

// When a front end should wake, on the monotonic clock, when the player asks to wait
// `milliseconds`: at the whole millisecond at which the player's clock, which ticks with
// the monotonic clock's whole milliseconds, has moved on that far. One sleep a frame, and
// the frame released on the tick. The player read its clock a moment before asking: a tick
// passed in that moment (within the last 50 us) is not counted; should that wake it a
// tick early, it asks again and the next deadline is the tick after. The first call asks
// the kernel for no timer slack in this process, so the wake-ups come on time.
uint64_t IdleDeadline(uint32_t milliseconds);

}  // namespace flicrun
