#pragma once
#include <cstdint>

#include "run/run.h"

namespace flicrun {

void Play(Run& run);
// The frame delay the header asks for, in milliseconds: FLI speeds are in 1/70 s.
int32_t HeaderFrameDelay(const AnimationHeader& header);
uint32_t MillisecondClock(Run& run);

// The keyboard as play sees it: the break key ends the program here (text screen restored,
// cache released, "^C", exit code 255).
bool KeyWaiting(Run& run);
uint8_t ReadKeyCode(Run& run);
[[noreturn]] void BreakStop(Run& run);

}  // namespace flicrun
