#pragma once
#include <cstdint>

#include "startup/run.h"

namespace flicrun {

void BuildReplayCache(Run& run);
void FetchBlock(Run& run, uint16_t index);  // element `index` into FrameData
void ReleaseReplayCache(Run& run);

}  // namespace flicrun
