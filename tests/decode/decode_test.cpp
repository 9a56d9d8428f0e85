#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "rig.h"

namespace flicrun::testing {
namespace {

std::vector<uint8_t> ReadSample(const std::string& name) {
  std::ifstream in(std::string(FLICRUN_SAMPLES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DecodeSamples, PlayToTheEndAlikeOnBothPaths) {
  std::vector<uint8_t> file = ReadSample("2422.flc");
  ASSERT_FALSE(file.empty());
  Rig cached(VideoCard::Standard(), 65536), uncached(VideoCard::Standard(), 65536);
  EXPECT_EQ(cached.Play(file), 0);
  EXPECT_EQ(uncached.Play(file, {"/S0", "/L1", "/NOXMS"}), 0);
  EXPECT_EQ(cached.console.output, "");
  EXPECT_EQ(uncached.console.output, "");
  EXPECT_EQ(cached.console.screens.size(), 28u);
  EXPECT_EQ(cached.console.screens, uncached.console.screens);
}

}  // namespace
}  // namespace flicrun::testing
