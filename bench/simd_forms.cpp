// Prints, as JSON, the form of each window conversion and word-delta decoder this process
// uses (FLICRUN_SIMD asks for a lower one) and the best the processor has, for the head of
// the bench table.
#include <cstdio>

#include "decode/dispatch.h"
#include "platform/pc/xrgb_lines.h"

int main() {
  using namespace flicrun;
  std::printf("{\"processor\": \"%s\", \"asked\": \"%s\", \"indexed\": \"%s\", \"hicolour\": \"%s\", \"bgr\": \"%s\", "
              "\"word_delta\": \"%s\", \"direct_delta\": \"%s\"}\n",
              SimdFormName(ProcessorSimdForm()), SimdFormName(XrgbForm()),
              SimdFormName(XrgbFormOf(XrgbRoutine::kIndexed)), SimdFormName(XrgbFormOf(XrgbRoutine::kHiColour)),
              SimdFormName(XrgbFormOf(XrgbRoutine::kBgr)), SimdFormName(WordDeltaForm()),
              SimdFormName(DirectWordDeltaForm()));
}
