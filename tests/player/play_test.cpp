// Play on the test platform: the virtual clock measures the frame delays, scripted keys
// change them, and snapshots at each keyboard poll show which frame was played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"
#include "support/test_platform.h"

namespace flicrun {
namespace {

using testing::TestPlatform;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kFlc = encode::kFlcMagic;
constexpr uint32_t kMidnight = 86400000;

namespace enc = flicrun::encode;

// A type-11 palette chunk that sets colour 0; the screen is all colour 0 after the mode
// set, so the colour tells which frame was shown last.
enc::Chunk ColourZero(uint8_t red) {
  const enc::PalettePacket packet{0, 1, {red, 5, 9}};
  return {enc::kPalette64, enc::PalettePayload(std::span(&packet, 1))};
}

enc::Frame Frame(std::vector<enc::Chunk> chunks = {}, uint16_t magic = enc::kFrameMagic) {
  enc::Frame frame;
  frame.magic = magic;
  frame.chunks = std::move(chunks);
  return frame;
}

// An 8-bit animation of 64 x 40 pixels; the last frame given is the ring frame unless the
// frame count says otherwise.
Bytes Animation(uint16_t magic, uint16_t speed, std::vector<enc::Frame> frames,
                int frame_count = -1) {
  enc::Animation a;
  a.magic = magic;
  a.width = 64;
  a.height = 40;
  a.speed = speed;
  a.frames = std::move(frames);
  if (frame_count >= 0) a.frame_count = uint16_t(frame_count);
  return enc::Write(a);
}

// Frames 0 to count, each setting colour 0 to red 1 + its number, so the pictures show the
// order of play. A count of 0 still gets a second frame: the one every later pass plays.
Bytes Numbered(uint16_t frame_count, uint16_t speed = 40) {
  std::vector<enc::Frame> frames;
  for (uint16_t i = 0; i <= std::max<uint16_t>(frame_count, 1); ++i)
    frames.push_back(Frame({ColourZero(uint8_t(1 + i))}));
  return Animation(kFlc, speed, frames, frame_count);
}

Bytes Empty(uint16_t frame_count, uint16_t speed, uint16_t magic = kFlc) {
  return Animation(magic, speed, std::vector<enc::Frame>(frame_count + 1, Frame()));
}

std::vector<int64_t> Gaps(const TestPlatform& tp) {
  std::vector<int64_t> gaps;
  const auto& t = tp.console.poll_times;
  for (size_t i = 1; i < t.size(); ++i) gaps.push_back((int64_t(t[i]) - t[i - 1] + kMidnight) % kMidnight);
  return gaps;
}

// The frame shown at each poll, as the number its colour encodes. The red rises with the
// frame number, so its rank among the reds seen is the number (every test sees them all).
std::vector<int> Order(const TestPlatform& tp) {
  std::vector<uint8_t> reds;
  for (const Picture& p : tp.console.frames) reds.push_back(p.rgb.empty() ? 0 : p.rgb[0]);
  std::set<uint8_t> distinct(reds.begin(), reds.end());
  std::vector<int> order;
  for (uint8_t r : reds) order.push_back(int(std::distance(distinct.begin(), distinct.find(r))));
  return order;
}

TEST(Play, DelayComesFromTheHeaderSpeed) {
  struct Case {
    uint16_t magic;
    uint16_t speed;
    int64_t gap;
  };
  const Case cases[] = {
      {0xAF11, 5, 71}, {0xAF11, 7, 100}, {0xAF11, 70, 1000}, {0xAF11, 0, 0},
      // To the nearest millisecond, up as well as down: 42.86 and 85.71 ms.
      {0xAF11, 3, 43}, {0xAF11, 6, 86},  {0xAF11, 1, 14},
      {kFlc, 40, 40},  {kFlc, 0, 0},     {0, 3, 3},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    tp.Attach(Empty(3, c.speed, c.magic));
    EXPECT_EQ(tp.RunPlayer({"/L1"}), 0);
    EXPECT_EQ(Gaps(tp), std::vector<int64_t>(3, c.gap)) << c.magic << " speed " << c.speed;
    if (c.gap == 0) {
      EXPECT_EQ(tp.console.idle_calls, 0u);
    }
    EXPECT_EQ(tp.console.output, "");
    EXPECT_TRUE(tp.display.InTextMode());
  }
}

TEST(Play, DecodeTimeIsPartOfTheDelay) {
  TestPlatform tp;
  tp.Attach(Empty(4, 40));
  tp.console.ms_per_frame = 15;
  EXPECT_EQ(tp.RunPlayer({"/L1"}), 0);
  EXPECT_EQ(Gaps(tp), std::vector<int64_t>(4, 40));
  // A frame slower than the delay is released at once, with no catching up afterwards.
  TestPlatform slow;
  slow.Attach(Empty(4, 40));
  slow.console.ms_per_frame = 55;
  EXPECT_EQ(slow.RunPlayer({"/L1"}), 0);
  EXPECT_EQ(Gaps(slow), std::vector<int64_t>(4, 55));
}

TEST(Play, OverrideAndDelayKeys) {
  struct Case {
    std::vector<std::string> args;
    std::map<uint32_t, std::vector<uint8_t>> keys;
    std::vector<int64_t> gaps;
  };
  const Case cases[] = {
      {{"/S50", "/L2"}, {}, {50, 50, 50, 50, 50, 50}},
      // 9 gives 500 ms; 0 goes back to the /S delay, not to the header's 40.
      {{"/S50", "/L2"}, {{1, {'9'}}, {3, {'0'}}}, {50, 0, 500, 0, 50, 50}},
      {{"/L2"}, {{1, {'1'}}}, {40, 0, 0, 0, 0, 0}},
      {{"/S0", "/L2"}, {{2, {'9'}}}, {0, 0, 0, 500, 500, 500}},
      {{"/S-5", "/L2"}, {}, {0, 0, 0, 0, 0, 0}},
      {{"/L2"}, {{0, {'2'}}, {2, {'4'}}, {4, {'6'}}}, {0, 33, 0, 75, 0, 175}},
      {{"/L2"}, {{0, {'7'}}, {2, {'8'}}}, {0, 275, 0, 375, 375, 375}},
      {{"/L2"}, {{0, {'5'}}}, {0, 125, 125, 125, 125, 125}},
      // Three queued keys, an extended one last: all read at one poll, no wait after that
      // frame, and the delay ends at 42. The extended code '1' is no digit.
      {{"/L2"}, {{1, {'5', '3', 0, '1'}}}, {40, 0, 42, 42, 42, 42}},
      // Other keys are read and ignored, but still skip the wait of their frame.
      {{"/L2"}, {{1, {'a'}}, {3, {0, 27}}}, {40, 0, 40, 0, 40, 40}},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    tp.Attach(Empty(3, 40));
    tp.console.keys_at_poll = c.keys;
    EXPECT_EQ(tp.RunPlayer(c.args), 0);
    EXPECT_EQ(Gaps(tp), c.gaps) << c.args[0];
  }
}

TEST(Play, EscFinishesTheFrameAndStillReportsTheTime) {
  TestPlatform tp;
  tp.Attach(Numbered(3));
  tp.console.capture = true;
  tp.console.keys_at_poll[5] = {'9', 27, '1'};
  EXPECT_EQ(tp.RunPlayer({"/T"}), 0);
  EXPECT_EQ(tp.console.polls, 6u);
  EXPECT_EQ(tp.console.output, "timer=200\n");
  EXPECT_TRUE(tp.display.InTextMode());
  EXPECT_EQ(Order(tp), (std::vector<int>{0, 1, 2, 3, 1, 2}));
}

TEST(Play, PassesRepeatFromTheSecondFrame) {
  struct Case {
    uint16_t frame_count;
    std::vector<std::string> args;
    std::map<uint32_t, std::vector<uint8_t>> keys;
    std::vector<int> order;
  };
  const Case cases[] = {
      {3, {"/L1"}, {}, {0, 1, 2, 3}},
      {3, {"/L2"}, {}, {0, 1, 2, 3, 1, 2, 3}},
      {3, {"/L0"}, {{11, {27}}}, {0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}},
      {3, {"/L-1"}, {{11, {27}}}, {0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}},
      {3, {}, {{11, {27}}}, {0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2}},
      {1, {"/L3"}, {}, {0, 1, 1, 1}},
      // No frames but the first: every later pass is the frame right after it.
      {0, {"/L3"}, {}, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    for (bool no_cache : {false, true}) {
      TestPlatform tp;
      tp.Attach(Numbered(c.frame_count, 1));
      tp.console.capture = true;
      tp.console.keys_at_poll = c.keys;
      std::vector<std::string> args = c.args;
      if (no_cache) args.push_back("/NOXMS");
      EXPECT_EQ(tp.RunPlayer(args), 0);
      EXPECT_EQ(Order(tp), c.order) << c.frame_count << " " << no_cache;
      EXPECT_EQ(tp.arrays.bytes_held, 0u) << "the cache is given back";
    }
  }
}

TEST(Play, NoWaitAfterFramesMarkedF1FE) {
  TestPlatform tp;
  tp.Attach(Animation(kFlc, 40, {Frame(), Frame({}, 0xF1FE), Frame(), Frame({}, 0xF1FE), Frame()}));
  EXPECT_EQ(tp.RunPlayer({"/L2"}), 0);
  // 0, 1*, 2, 3*, ring, 1*, 2, 3*, ring
  EXPECT_EQ(Gaps(tp), (std::vector<int64_t>{40, 0, 40, 0, 40, 0, 40, 0}));
}

TEST(Play, WithoutTheCacheThePicturesAreTheSame) {
  std::vector<std::vector<Picture>> runs;
  for (const char* option : {"/Q", "/NOXMS"}) {
    TestPlatform tp;
    tp.Attach(Numbered(5));
    tp.console.capture = true;
    EXPECT_EQ(tp.RunPlayer({"/L3", option}), 0);
    EXPECT_EQ(tp.arrays.creates, std::string(option) == "/Q" ? 1u : 0u);
    runs.push_back(tp.console.frames);
  }
  ASSERT_EQ(runs[0].size(), 16u);
  ASSERT_EQ(runs[1].size(), runs[0].size());
  for (size_t i = 0; i < runs[0].size(); ++i) EXPECT_EQ(runs[0][i].rgb, runs[1][i].rgb) << i;
  // And a refused cache plays on from the file, silently.
  TestPlatform refused;
  refused.arrays.refuse_create = true;
  refused.Attach(Numbered(5));
  refused.console.capture = true;
  EXPECT_EQ(refused.RunPlayer({"/L3"}), 0);
  EXPECT_EQ(refused.console.output, "");
  ASSERT_EQ(refused.console.frames.size(), runs[0].size());
  for (size_t i = 0; i < runs[0].size(); ++i) EXPECT_EQ(refused.console.frames[i].rgb, runs[0][i].rgb);
}

TEST(Play, AWaitEndsAtMidnightAndTheTimeIsMeasuredAcrossIt) {
  TestPlatform tp;
  tp.Attach(Empty(3, 100));
  tp.dos.clock_ms = kMidnight - 50;
  tp.console.keys_at_poll[2] = {27};
  EXPECT_EQ(tp.RunPlayer({"/T"}), 0);
  ASSERT_EQ(tp.console.poll_times.size(), 3u);
  EXPECT_EQ(tp.console.poll_times[1], 50u) << "released at the first reading after midnight";
  EXPECT_EQ(tp.console.poll_times[2], 150u);
  EXPECT_EQ(tp.console.output, "timer=200\n");

  // Frames that never wait still count the midnight they run through.
  TestPlatform busy;
  busy.Attach(Empty(3, 0));
  busy.dos.clock_ms = kMidnight - 70;
  busy.console.ms_per_frame = 30;
  busy.console.keys_at_poll[4] = {27};
  EXPECT_EQ(busy.RunPlayer({"/T"}), 0);
  EXPECT_EQ(busy.console.output, "timer=150\n");
}

TEST(Play, BreakKeyEndsWith255OnTheTextScreen) {
  TestPlatform tp;
  tp.Attach(Numbered(3));
  tp.console.break_at_poll = 4;
  EXPECT_EQ(tp.RunPlayer({"/T"}), 255);
  EXPECT_EQ(tp.console.output, "^C\n");
  EXPECT_TRUE(tp.display.InTextMode());
  EXPECT_EQ(tp.console.polls, 5u);
  EXPECT_EQ(tp.arrays.bytes_held, 0u);
}

TEST(Play, RefusedCacheFetchEndsWithTheLargeArrayReport) {
  TestPlatform tp;
  tp.Attach(Numbered(3));
  tp.arrays.refuse_fetch_at = 2;  // block 0 at the start of the second pass
  EXPECT_EQ(tp.RunPlayer({"/T"}), 0);
  EXPECT_EQ(tp.console.output,
            "Whoops, OPLARRAY error 2110 has occurred!\n"
            "This is of error class: non-fatal\n"
            "Large array error: Unknown error code2110\n\x07");
  EXPECT_TRUE(tp.display.InTextMode());
  EXPECT_EQ(tp.arrays.bytes_held, 0u);
}

TEST(Play, BadFrameHeaderReportsTheFrameAndReleasesTheCache) {
  std::vector<enc::Frame> frames = {Frame(), Frame(), Frame(), Frame({}, 0x1234), Frame()};
  TestPlatform tp;
  tp.Attach(Animation(kFlc, 0, frames));
  EXPECT_EQ(tp.RunPlayer({"/T"}), 0);
  EXPECT_EQ(tp.console.output,
            "ERROR: Magic Number for frame 3 (of 4) header is not $f1fa, but $1234.\n"
            "header=10000000341200000000000000000000\n"
            "size=16\n"
            "magic=1234\n"
            "chunks=0\n");
  EXPECT_TRUE(tp.display.InTextMode());
  EXPECT_EQ(tp.arrays.bytes_held, 0u);
}

TEST(Play, TrailerPastTheEndGivesTheReportForFrame0Of0) {
  TestPlatform tp;
  tp.dos.file.assign(2000, 0x90);
  for (int i = 0; i < 4; ++i) tp.dos.file.push_back(uint8_t(5000 >> (8 * i)));
  EXPECT_EQ(tp.RunPlayer({"/T"}), 0);
  EXPECT_EQ(tp.console.output,
            "ERROR: Magic Number for frame 0 (of 0) header is not $f1fa, but $0000.\n"
            "header=00000000000000000000000000000000\n"
            "size=0\n"
            "magic=0000\n"
            "chunks=0\n");
  EXPECT_EQ(tp.console.polls, 0u);
}

TEST(Play, MoreThan32767FramesPlayInOrder) {
  // 40000 frames and the ring frame; frame 35000 is damaged, and the report names it by
  // its 16-bit number.
  std::vector<enc::Frame> frames(40001, Frame());
  frames[35000] = Frame({}, 0x0BAD);
  TestPlatform tp;
  tp.Attach(Animation(kFlc, 0, frames));
  EXPECT_EQ(tp.RunPlayer(), 0);
  EXPECT_EQ(tp.console.polls, 35000u);
  EXPECT_EQ(tp.console.output.substr(0, tp.console.output.find('\n')),
            "ERROR: Magic Number for frame -30536 (of 40000) header is not $f1fa, but $0BAD.");
}

// Where the first frame lies: FLI files always 128 bytes after the header, a header of
// magic 0 with no offset too, every other header where its offset says, even at 0, where
// the animation header itself is then taken for the first frame's.
TEST(Play, TheFirstFrameLiesWhereTheHeaderSays) {
  struct Case {
    const char* name;
    uint16_t magic;
    uint32_t first_frame_offset;
    size_t gap;  // bytes between the header and the first frame
    bool plays;
  };
  const Case cases[] = {
      {"FLI, offset ignored", 0xAF11, 999, 0, true},
      {"magic 0, no offset", 0, 0, 0, true},
      {"magic 0, offset 200", 0, 200, 72, true},
      {"another magic, offset 128", 0x1234, 128, 0, true},
      {"FLC, offset 0", kFlc, 0, 0, false},
      {"another magic, offset 0", 0x1234, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<enc::Frame> frames;
    for (uint8_t i = 0; i <= 3; ++i) frames.push_back(Frame({ColourZero(uint8_t(1 + i))}));
    enc::Animation a;
    a.magic = c.magic;
    a.width = 64;
    a.height = 40;
    a.speed = 1;
    a.frames = frames;
    a.first_frame_offset = c.first_frame_offset;
    a.gap.assign(c.gap, 0xEE);
    const Bytes animation = enc::Write(a);
    for (bool no_cache : {false, true}) {
      TestPlatform tp;
      tp.Attach(animation);
      tp.console.capture = true;
      std::vector<std::string> args = {"/L2"};
      if (no_cache) args.push_back("/NOXMS");
      EXPECT_EQ(tp.RunPlayer(args), 0);
      if (c.plays) {
        EXPECT_EQ(tp.console.output, "");
        // The second pass starts right after the first frame, wherever that lay.
        EXPECT_EQ(Order(tp), (std::vector<int>{0, 1, 2, 3, 1, 2, 3}));
        continue;
      }
      char magic[5];
      std::snprintf(magic, sizeof magic, "%04X", c.magic);
      std::string header;
      for (int i = 0; i < 16; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", animation[i]);
        header += hex;
      }
      EXPECT_EQ(tp.console.output,
                "ERROR: Magic Number for frame 0 (of 3) header is not $f1fa, but $" +
                    std::string(magic) + ".\n" + "header=" + header + "\n" + "size=" +
                    std::to_string(animation.size()) + "\nmagic=" + magic + "\nchunks=3\n");
      EXPECT_EQ(tp.console.polls, 0u);
    }
  }
}

// The header bytes the player does not read, the high half of an FLC's 32-bit speed
// among them, and the reserved bytes of every frame header change nothing in play.
TEST(Play, UnreadHeaderBytesChangeNothing) {
  auto animation = [](bool scribbled) {
    std::vector<enc::Frame> frames;
    for (uint8_t i = 0; i <= 3; ++i) {
      frames.push_back(Frame({ColourZero(uint8_t(1 + i))}));
      if (scribbled) frames.back().reserved.fill(0xA5);
    }
    Bytes bytes = Animation(kFlc, 40, frames);
    if (scribbled) {
      for (size_t i = 0; i < 128; ++i) {
        bool read = (i >= 4 && i < 14) || i == 16 || i == 17 || (i >= 80 && i < 84);
        if (!read) bytes[i] = uint8_t(0xA5 ^ i);
      }
    }
    return bytes;
  };
  for (const char* option : {"/Q", "/NOXMS"}) {
    SCOPED_TRACE(option);
    TestPlatform runs[2];
    for (int scribbled = 0; scribbled < 2; ++scribbled) {
      TestPlatform& tp = runs[scribbled];
      tp.Attach(animation(scribbled));
      tp.console.capture = true;
      EXPECT_EQ(tp.RunPlayer({"/L2", option}), 0);
      EXPECT_EQ(tp.console.output, "");
    }
    EXPECT_EQ(Gaps(runs[1]), std::vector<int64_t>(6, 40));
    ASSERT_EQ(runs[1].console.frames.size(), runs[0].console.frames.size());
    for (size_t i = 0; i < runs[0].console.frames.size(); ++i)
      EXPECT_EQ(runs[1].console.frames[i].rgb, runs[0].console.frames[i].rgb) << i;
  }
}

TEST(Play, UnrecognizedChunkTypeGivesTheCacheBack) {
  std::vector<enc::Frame> frames = {Frame(), Frame(), Frame({{enc::kBlack, {1, 2, 3, 4}}}), Frame()};
  TestPlatform tp;
  tp.Attach(Animation(kFlc, 0, frames));
  EXPECT_EQ(tp.RunPlayer({"/T"}), 0);
  EXPECT_EQ(tp.console.output, "Unrecognized chunk type, 13 in frame 2/chunk 1 of 3.\n");
  EXPECT_TRUE(tp.display.InTextMode());
  EXPECT_EQ(tp.arrays.creates, 1u);
  EXPECT_EQ(tp.arrays.bytes_held, 0u);
}

Bytes Sample(const std::string& name) {
  std::ifstream in(std::string(FLICRUN_SAMPLES) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(Play, RealAnimationRepeatsFromItsSecondFrameAtItsOwnSpeed) {
  Bytes flc = Sample("2422.flc");
  if (flc.empty()) GTEST_SKIP() << "samples not found";
  std::vector<std::vector<Picture>> runs;
  for (const char* option : {"/Q", "/NOXMS"}) {
    TestPlatform tp;
    tp.Attach(flc, 4321);
    tp.console.capture = true;
    EXPECT_EQ(tp.RunPlayer({"/L2", option}), 0);
    EXPECT_EQ(tp.console.output, "");
    // 27 frames and the ring frame, then the second pass from the second frame.
    ASSERT_EQ(tp.console.frames.size(), 28u + 27u);
    EXPECT_EQ(Gaps(tp), std::vector<int64_t>(54, 171));
    const auto& f = tp.console.frames;
    for (size_t i = 1; i < 28; ++i) EXPECT_EQ(f[27 + i].rgb, f[i].rgb) << "frame " << i;
    EXPECT_NE(f[1].rgb, f[2].rgb);
    runs.push_back(f);
  }
  for (size_t i = 0; i < runs[0].size(); ++i) EXPECT_EQ(runs[0][i].rgb, runs[1][i].rgb) << i;
}

TEST(Play, RealAnimationWithoutARingFrameStopsAtTheTrailer) {
  Bytes fli = Sample("hopper.fli");
  if (fli.empty()) GTEST_SKIP() << "samples not found";
  TestPlatform tp;
  tp.Attach(fli, 1000);
  EXPECT_EQ(tp.RunPlayer(), 0);
  EXPECT_EQ(tp.console.polls, 1u);
  // The only frame states one byte more than the file holds, so the "second frame" starts
  // at the trailer's second byte (1000 = E8 03 00 00); after those 3 bytes the cache block
  // holds the rest of the buffer as the first frame left it, whose bytes 4 and 5 are the
  // type of that frame's first chunk, a palette (4).
  EXPECT_EQ(tp.console.output.substr(0, tp.console.output.find('\n')),
            "ERROR: Magic Number for frame 1 (of 1) header is not $f1fa, but $0004.");
  EXPECT_EQ(tp.console.output.substr(tp.console.output.find("header="), 13), "header=030000");
}

}  // namespace
}  // namespace flicrun
