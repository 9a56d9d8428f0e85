#include "platform/simd_form.h"

#include <cstdlib>
#include <string_view>

namespace flicrun {
namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
SimdForm DetectForm() {
  __builtin_cpu_init();
  // Every feature the AVX-512 routines are compiled for (the word deltas' masked stores
  // use VL and BMI2; the VBMI routines check for VBMI on their own).
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2"))
    return SimdForm::kAvx512;
  if (__builtin_cpu_supports("avx2")) return SimdForm::kAvx2;
  return SimdForm::kPlain;
}
#else
SimdForm DetectForm() { return SimdForm::kPlain; }
#endif

}  // namespace

const char* SimdFormName(SimdForm form) {
  switch (form) {
    case SimdForm::kAvx512: return "avx512";
    case SimdForm::kAvx2: return "avx2";
    case SimdForm::kPlain: break;
  }
  return "plain";
}

SimdForm ProcessorSimdForm() {
  static const SimdForm form = DetectForm();
  return form;
}

SimdForm AskedSimdForm() {
  const SimdForm best = ProcessorSimdForm();
  const char* asked = std::getenv("FLICRUN_SIMD");
  if (!asked) return best;
  const std::string_view name(asked);
  SimdForm form = best;
  if (name == "plain") form = SimdForm::kPlain;
  else if (name == "avx2") form = SimdForm::kAvx2;
  return form < best ? form : best;
}

}  // namespace flicrun
