#pragma once
#include "platform/platform.h"

namespace flicrun {

// The whole program on the given platform: start-up, options, buffers, play, and every
// ending. Returns the exit code.
int RunProgram(Platform& platform);

}  // namespace flicrun
