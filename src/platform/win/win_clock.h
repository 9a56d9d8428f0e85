// The clock and the waits of the Windows player: the high-resolution performance counter,
// and sleeps on a high-resolution waitable timer that also end when a window message
// arrives, so the player never spins while it waits out a frame delay.
#pragma once

#include <cstdint>

namespace flicrun {

// Microseconds of the performance counter since the first call.
uint64_t CounterMicros();

// When to wake, on CounterMicros, when the player asks to wait `milliseconds`: at the
// whole millisecond at which its clock (which ticks with the counter's whole milliseconds)
// has moved on that far, as on Linux.
uint64_t WaitDeadline(uint32_t milliseconds);

// Sleeps until CounterMicros reads `deadline`, or less when a message for one of this
// thread's windows arrives first (with `wake_on_messages`).
void SleepUntil(uint64_t deadline, bool wake_on_messages);

}  // namespace flicrun
