#pragma once
#include <cstdint>

#include "run/run.h"

namespace flicrun {

void BuildReplayCache(Run& run);
// Element `index` becomes the reader's block: lent in place where the array can, else
// copied into FrameData.
void FetchBlock(Run& run, uint16_t index);

}  // namespace flicrun
