#pragma once
#include "platform/simd_form.h"
#include "run/run.h"

namespace flicrun {

void DecodeFrame(Run& run);

void DecodeByteRun(Run& run);          // 15
void DecodeLineDelta(Run& run);        // 12
void DecodeWordDelta(Run& run);        // 7
void DecodeLiteral(Run& run);          // 16
void SkipChunk(Run& run);              // 18, 30
void DecodeDirectByteRun(Run& run);    // 25
void DecodeDirectWordDelta(Run& run);  // 27

// The forms word deltas (7) and direct-colour word deltas (27) are taken in (kPlain,
// kAvx2 or kAvx512), each chosen at its first call.
SimdForm WordDeltaForm();
SimdForm DirectWordDeltaForm();

}  // namespace flicrun
