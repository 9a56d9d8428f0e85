#pragma once
#include "run/run.h"

namespace flicrun {

void SetMode13h(Run& run);
void SetMode0Dh(Run& run);
void SetMode11h(Run& run);
// Chunk types 4 and 11.
void LoadPaletteChunk(Run& run);

}  // namespace flicrun
