// Prints, as JSON, the form of each window conversion this process uses (FLICRUN_SIMD
// asks for a lower one) and the best the processor has, for the head of the bench table.
#include <cstdio>

#include "platform/pc/xrgb_lines.h"

int main() {
  using namespace flicrun;
  std::printf("{\"processor\": \"%s\", \"asked\": \"%s\", \"indexed\": \"%s\", \"hicolour\": \"%s\", \"bgr\": \"%s\"}\n",
              SimdFormName(ProcessorSimdForm()), SimdFormName(XrgbForm()),
              SimdFormName(XrgbFormOf(XrgbRoutine::kIndexed)), SimdFormName(XrgbFormOf(XrgbRoutine::kHiColour)),
              SimdFormName(XrgbFormOf(XrgbRoutine::kBgr)));
}
