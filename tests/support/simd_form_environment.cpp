// Linked into the test programs that run once more under each form of the fast paths
// (FLICRUN_SIMD in their CTest entries): when the form asked for is one the processor
// lacks, every test skips instead of running the lower form that would be used again; so
// does the form the processor uses anyway, which the entry without FLICRUN_SIMD runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "platform/pc/xrgb_lines.h"

namespace flicrun {
namespace {

class SimdFormEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* asked = std::getenv("FLICRUN_SIMD");
    if (!asked || !*asked) return;
    const std::string_view name(asked);
    const SimdForm form = name == "avx512" ? SimdForm::kAvx512 : name == "avx2" ? SimdForm::kAvx2 : SimdForm::kPlain;
    if (form > ProcessorSimdForm()) GTEST_SKIP() << "this processor has no " << name << " form";
    if (form == ProcessorSimdForm()) GTEST_SKIP() << name << " is this processor's own form, run without FLICRUN_SIMD";
    ASSERT_EQ(XrgbForm(), form) << "FLICRUN_SIMD=" << name << " was not followed";
  }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment(new SimdFormEnvironment);

}  // namespace
}  // namespace flicrun
