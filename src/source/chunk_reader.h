// The buffered reader over the current frame's bytes, in file mode and cache mode.
#pragma once
#include <cstdint>

#include "startup/run.h"

namespace flicrun {

void LoadFrame(Run& run);
void RefillBuffer(Run& run);

uint8_t ReadByte(Run& run);
uint16_t ReadWord(Run& run);
void ReadBlock(Run& run, uint8_t* dest, uint32_t n);
// ReadBlock into the screen window at a 16-bit offset (wrapping inside the window).
void ReadBlockToWindow(Run& run, uint16_t offset, uint32_t n);
// Passes over n bytes, refilling as often as needed.
void SkipBytes(Run& run, uint32_t n);
bool FrameInBuffer(const Run& run);
void FillWords(uint16_t* dest, uint32_t count, uint16_t value);

}  // namespace flicrun
