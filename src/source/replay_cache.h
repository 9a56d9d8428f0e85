#pragma once
#include <cstdint>

#include "run/run.h"

namespace flicrun {

void BuildReplayCache(Run& run);
void FetchBlock(Run& run, uint16_t index);  // element `index` into FrameData

}  // namespace flicrun
