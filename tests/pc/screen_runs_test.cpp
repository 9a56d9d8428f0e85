// Short fills and copies into screen memory, written as overlapping stores: exactly the
// run's bytes change, for every length a packet can have and beyond, at every alignment.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/screen_memory.h"

namespace flicrun {
namespace {

constexpr size_t kGuard = 32;

TEST(ScreenRuns, FillRunWritesTheRunAndNothingElse) {
  for (uint32_t n = 0; n <= 300; ++n) {
    for (size_t align = 0; align < 16; align += 5) {
      std::vector<uint8_t> memory(kGuard + align + n + kGuard, 0x11);
      FillRun(memory.data() + kGuard + align, 0xC3, n);
      for (size_t i = 0; i < memory.size(); ++i) {
        const bool inside = i >= kGuard + align && i < kGuard + align + n;
        ASSERT_EQ(memory[i], inside ? 0xC3 : 0x11) << "n " << n << " align " << align << " at " << i;
      }
    }
  }
}

TEST(ScreenRuns, CopyRunCopiesTheRunAndNothingElse) {
  std::vector<uint8_t> source(400);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7 + 1);
  for (uint32_t n = 0; n <= 300; ++n) {
    for (size_t align = 0; align < 16; align += 5) {
      std::vector<uint8_t> memory(kGuard + align + n + kGuard, 0x00);
      CopyRun(memory.data() + kGuard + align, source.data() + align, n);
      for (size_t i = 0; i < memory.size(); ++i) {
        const bool inside = i >= kGuard + align && i < kGuard + align + n;
        ASSERT_EQ(memory[i], inside ? source[align + i - kGuard - align] : 0x00)
            << "n " << n << " align " << align << " at " << i;
      }
    }
  }
}

TEST(ScreenRuns, WindowFillStillWrapsAtTheEnd) {
  std::vector<uint8_t> memory(ScreenWindow::kSize, 0);
  ScreenWindow window;
  window.Show(memory.data());
  window.Fill(0xFFF0, 9, 40);  // 16 bytes to the end, 24 from offset 0
  EXPECT_EQ(memory[0xFFEF], 0);
  EXPECT_EQ(memory[0xFFF0], 9);
  EXPECT_EQ(memory[0xFFFF], 9);
  EXPECT_EQ(memory[23], 9);
  EXPECT_EQ(memory[24], 0);
}

}  // namespace
}  // namespace flicrun
