// The forms of the fast paths: plain C++ everywhere, AVX2 and AVX-512 on x86-64 processors
// that have them. Each routine with a vector form picks it once, from what the processor
// has, lowered by FLICRUN_SIMD=plain|avx2 (so that every form can be tested and timed on
// a machine that has a higher one).
#pragma once

#include <cstdint>

namespace flicrun {

enum class SimdForm : uint8_t { kPlain, kAvx2, kAvx512 };

const char* SimdFormName(SimdForm form);  // "plain", "avx2", "avx512"

// The highest form this processor runs.
SimdForm ProcessorSimdForm();

// The processor's form, or the lower one FLICRUN_SIMD asks for (read on every call).
SimdForm AskedSimdForm();

}  // namespace flicrun
