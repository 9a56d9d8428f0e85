// Every form of the line conversions the processor has, against the widening written out
// plainly here: every count of pixels up to a few steps of the widest form (so each tail
// and each lane is seen), every source value, and sources that end exactly after the n
// pixels (the sanitizer build catches a read past them).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/pc/xrgb_lines.h"

namespace flicrun {
namespace {

uint32_t Widen5(uint32_t v) { return v << 3 | v >> 2; }
uint32_t Widen6(uint32_t v) { return v << 2 | v >> 4; }

std::vector<SimdForm> FormsHere() {
  std::vector<SimdForm> forms;
  for (SimdForm f : {SimdForm::kPlain, SimdForm::kAvx2, SimdForm::kAvx512})
    if (f <= ProcessorSimdForm()) forms.push_back(f);
  return forms;
}

// Restores the form the environment asked for after each test.
class XrgbLines : public ::testing::Test {
 protected:
  void TearDown() override { SetXrgbFormForTesting(asked_); }
  const SimdForm asked_ = XrgbForm();
};

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i + seed) * 2654435761u >> 13);
  return v;
}

uint32_t WordAt(const std::vector<uint8_t>& out, uint32_t x) {
  uint32_t w;
  std::memcpy(&w, &out[4 * x], 4);
  return w;
}

constexpr uint32_t kCounts = 200;  // 3 steps of 64 and a tail

TEST_F(XrgbLines, IndexedWordsAreThePaletteEntries) {
  XrgbPalette palette;
  for (int i = 0; i < 256; ++i) palette.Set(i, uint32_t(i) * 0x00010307u & 0xFFFFFF);
  for (SimdForm form : FormsHere()) {
    SetXrgbFormForTesting(form);
    SCOPED_TRACE(SimdFormName(form));
    for (uint32_t n = 0; n <= kCounts; ++n) {
      // All 256 indices appear in the longer lines.
      std::vector<uint8_t> src(n);
      for (uint32_t i = 0; i < n; ++i) src[i] = uint8_t(i * 77 + n);
      std::vector<uint8_t> out(4 * n + 4, 0xEE);
      IndexedToXrgb(src.data(), out.data(), n, palette);
      for (uint32_t x = 0; x < n; ++x) ASSERT_EQ(WordAt(out, x), palette.words[src[x]]) << "n " << n << " pixel " << x;
      EXPECT_EQ(WordAt(out, n), 0xEEEEEEEEu) << "n " << n;
    }
  }
}

TEST_F(XrgbLines, HiColourAndBgrWordsAreWidenedComponents) {
  struct Kind {
    const char* name;
    uint32_t bytes;
    uint32_t (*expected)(const uint8_t*);
  };
  const Kind kinds[] = {
      {"5-5-5", 2, [](const uint8_t* p) {
         const uint32_t v = p[0] | p[1] << 8;
         return Widen5(v >> 10 & 31) << 16 | Widen5(v >> 5 & 31) << 8 | Widen5(v & 31);
       }},
      {"5-6-5", 2, [](const uint8_t* p) {
         const uint32_t v = p[0] | p[1] << 8;
         return Widen5(v >> 11) << 16 | Widen6(v >> 5 & 63) << 8 | Widen5(v & 31);
       }},
      {"B-G-R", 3, [](const uint8_t* p) { return uint32_t(p[2]) << 16 | p[1] << 8 | p[0]; }},
      {"B-G-R-x", 4, [](const uint8_t* p) { return uint32_t(p[2]) << 16 | p[1] << 8 | p[0]; }},
  };
  for (SimdForm form : FormsHere()) {
    SetXrgbFormForTesting(form);
    for (const Kind& k : kinds) {
      SCOPED_TRACE(std::string(SimdFormName(form)) + " " + k.name);
      for (uint32_t n = 0; n <= kCounts; ++n) {
        // Exactly n pixels on the heap, so that a read past them is caught.
        const std::vector<uint8_t> bytes = Bytes(size_t(k.bytes) * n, n);
        auto src = std::make_unique<uint8_t[]>(bytes.size());
        if (!bytes.empty()) std::memcpy(src.get(), bytes.data(), bytes.size());
        std::vector<uint8_t> out(4 * n + 4, 0xEE);
        const uint32_t done = k.bytes == 2 ? HiColourToXrgb(src.get(), out.data(), n, k.name[2] == '6')
                                           : BgrToXrgb(src.get(), out.data(), n, k.bytes);
        ASSERT_LE(done, n);
        if (form != SimdForm::kPlain) {
          EXPECT_GT(done + 16, n) << "n " << n << ": the form left more than a step";
        }
        for (uint32_t x = 0; x < done; ++x)
          ASSERT_EQ(WordAt(out, x), k.expected(&bytes[k.bytes * x])) << "n " << n << " pixel " << x;
        for (uint32_t x = done; x <= n; ++x) ASSERT_EQ(WordAt(out, x), 0xEEEEEEEEu) << "n " << n << " pixel " << x;
      }
    }
  }
}

TEST_F(XrgbLines, AFormIsHeldToWhatTheProcessorHas) {
  SetXrgbFormForTesting(SimdForm::kAvx512);
  EXPECT_EQ(XrgbForm(), ProcessorSimdForm());
  SetXrgbFormForTesting(SimdForm::kPlain);
  EXPECT_EQ(XrgbForm(), SimdForm::kPlain);
  for (XrgbRoutine r : {XrgbRoutine::kIndexed, XrgbRoutine::kHiColour, XrgbRoutine::kBgr})
    EXPECT_EQ(XrgbFormOf(r), SimdForm::kPlain);
}

}  // namespace
}  // namespace flicrun
