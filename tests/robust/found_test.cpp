// Inputs that the fuzzers found crashing or hanging the player, each built here as the few
// bytes that show the fault, with the ending the player must give instead. (Their time is
// measured at full size by the work-bound benchmark.)
#include <gtest/gtest.h>

#include "support/hostile.h"
#include "support/memory_platform.h"

namespace flicrun::robust {
namespace {

TEST(Found, FramesPastTheEndOfTheFileKeepTheLastHeader) {
  // fuzz_play, /NOXMS: FrameCount 58625 over two frames of one word-delta chunk of 32767
  // lines of 32767 packets. Each frame past the file's end keeps the header read last and
  // decodes the stale block again; the pass still ends, silently, after every frame.
  std::vector<uint8_t> bytes = StaleHeaders(300);
  PlayResult r = PlayAttached(bytes.data(), bytes.size(), VideoCard::Standard(), {"/S0", "/L1", "/NOXMS"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.text_mode);
  EXPECT_EQ(r.polls, 301u);
  // From the cache the stream ends with the file: the second frame's packets stop where
  // its bytes run out, the stream is put back on its end, and the frame after it finds
  // no frame header there: the bad-frame report ends play.
  r = PlayAttached(bytes.data(), bytes.size(), VideoCard::Standard());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.text_mode);
  EXPECT_EQ(r.output.rfind("ERROR: Magic Number for frame 2 (of 300) header is not $f1fa", 0), 0u)
      << r.output;
}

}  // namespace
}  // namespace flicrun::robust
