// The attached animation: the trailer, the header layouts, the first-frame rule and the
// check made on every frame header.
#include <gtest/gtest.h>

#include <optional>

#include "source/headers.h"
#include "run/messages.h"
#include "support/test_platform.h"

namespace flicrun {
namespace {

using testing::TestPlatform;

// Stores low byte first, into bytes that must already exist: nothing is grown or checked, so b has
// to reach at + 1. Put16(raw, 4, 0xAF12) leaves 12h at 4 and AFh at 5.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

TEST(UpperCaseString, MapsLettersAndTheCountryCharactersOnly) {
  TestPlatform tp;
  flicrun::Run run(tp.platform);
  // The backquote, @, [ and { are the direct neighbours of a to z and A to Z, so a range test that
  // is off by one at either end changes one of them.
  EXPECT_EQ(UpperCaseString(run, "/noxms az{`@[0"), "/NOXMS AZ{`@[0");
  // 81h (u umlaut) -> 9Ah, 84h (a umlaut) -> 8Eh, A4h (n tilde) -> A5h; A6h and 7Fh stay.
  EXPECT_EQ(UpperCaseString(run, "\x81\x84\xA4\xA6\x7F\x80"), "\x9A\x8E\xA5\xA6\x7F\x80");
  EXPECT_EQ(UpperCaseString(run, std::string(300, 'q')), std::string(255, 'Q'));
}

TEST(DecodeAnimationHeader, ReadsEveryFieldLittleEndian) {
  AnimationHeader h;
  // The filler is not zero, so a field read from an offset that was not written shows up as EEh
  // bytes and cannot pass for an empty field.
  std::vector<uint8_t> raw(128, 0xEE);
  Put32(raw, 0, 0x01020304);
  Put16(raw, 4, 0xAF12);
  Put16(raw, 6, 40000);
  Put16(raw, 8, 640);
  Put16(raw, 10, 480);
  Put16(raw, 12, 16);
  Put16(raw, 14, 3);
  Put16(raw, 16, 0x1234);
  Put16(raw, 18, 0x5678);  // the high half of a 32-bit speed: not used
  Put32(raw, 80, 0x80000010);
  Put32(raw, 84, 0xDEADBEEF);
  std::copy(raw.begin(), raw.end(), h.raw.begin());
  DecodeAnimationHeader(h);
  EXPECT_EQ(h.Size, 0x01020304u);
  EXPECT_EQ(h.Magic, 0xAF12);
  EXPECT_EQ(h.FrameCount, 40000);
  EXPECT_EQ(h.Width, 640);
  EXPECT_EQ(h.Height, 480);
  EXPECT_EQ(h.Depth, 16);
  EXPECT_EQ(h.Flags, 3);
  EXPECT_EQ(h.Speed, 0x1234);
  EXPECT_EQ(h.FirstFrameOffset, 0x80000010u);
  EXPECT_EQ(h.SecondFrameOffset, 0xDEADBEEFu);

  FrameHeader f;
  const uint8_t frame[16] = {0xF0, 0xFF, 0xFF, 0xFF, 0xFA, 0xF1, 0x02, 0x01};
  std::copy(frame, frame + 16, f.raw.begin());
  DecodeFrameHeader(f);
  EXPECT_EQ(f.Size, -16);
  EXPECT_EQ(f.Magic, 0xF1FA);
  EXPECT_EQ(f.ChunkCount, 0x0102);
}

TEST(OpenAttachedAnimation, FollowsTheTrailerAndKeepsThePathAsItIs) {
  TestPlatform tp;
  std::vector<uint8_t> anim(300, 0);
  Put16(anim, 4, 0xAF12);
  Put16(anim, 6, 7);
  Put16(anim, 8, 320);
  tp.Attach(anim, 1234);
  tp.dos.path = "/opt/Demo/Player";
  flicrun::Run run(tp.platform);
  OpenAttachedAnimation(run);
  EXPECT_EQ(tp.dos.opened_path, "/opt/Demo/Player");
  EXPECT_EQ(run.positions.HeaderPosition, 1234u);
  EXPECT_EQ(run.header.Magic, 0xAF12);
  EXPECT_EQ(run.header.FrameCount, 7);
  EXPECT_EQ(run.header.Width, 320);
  ASSERT_TRUE(run.file);
}

TEST(OpenAttachedAnimation, AHeaderCutShortKeepsItsEarlierBytes) {
  // The trailer points 10 bytes before itself: 6 bytes of animation and the 4 of the
  // trailer arrive; the rest of the header stays zero.
  TestPlatform tp;
  std::vector<uint8_t> file(100, 0);
  // Offsets 0 to 5 of the header are Size and Magic, hence six bytes of 11h. The trailer then
  // lands on offsets 6 to 9: 90 is 5A 00 00 00, so FrameCount reads 90 and Width 0.
  for (int i = 90; i < 96; ++i) file[i] = 0x11;
  file.resize(100);
  Put32(file, 96, 90);
  tp.dos.file = file;
  flicrun::Run run(tp.platform);
  OpenAttachedAnimation(run);
  EXPECT_EQ(run.header.Size, 0x11111111u);
  EXPECT_EQ(run.header.Magic, 0x1111);
  EXPECT_EQ(run.header.FrameCount, 90);  // the trailer's own first two bytes
  EXPECT_EQ(run.header.Width, 0);
  EXPECT_EQ(run.header.FirstFrameOffset, 0u);
}

TEST(FirstFrameRule, PlacesTheFirstFrame) {
  struct Case {
    uint16_t magic;
    uint32_t first_frame_offset;
    uint32_t expected;  // from the header's start
  };
  // In these cases AF11h gives 128 even with an offset of 999, and magic 0 gives 128 just when its
  // offset is 0. The other magics use the offset as it stands, so AF12h with 0 puts the first
  // frame on the header itself.
  const Case cases[] = {
      {0xAF11, 0, 128},    {0xAF11, 999, 128}, {0, 0, 128},         {0, 200, 200},
      {0xAF12, 0, 0},      {0xAF12, 300, 300}, {0x1234, 128, 128},  {1, 0, 0},
      {0xAF12, 0xFFFFFFFF, 0xFFFFFFFF},  // the 32-bit sum wraps to 4999
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    flicrun::Run run(tp.platform);
    run.positions.HeaderPosition = 5000;
    run.header.Magic = c.magic;
    run.header.FirstFrameOffset = c.first_frame_offset;
    ApplyFirstFrameRule(run);
    EXPECT_EQ(run.positions.FirstFramePosition, uint32_t(5000 + c.expected)) << c.magic;
    // The rule also overwrites the header field, which from then on is a position in the file: 300
    // becomes 5300.
    EXPECT_EQ(run.header.FirstFrameOffset, run.positions.FirstFramePosition);
  }
}

// Pads the listed bytes with zeros to the full 16 and decodes at once, so that the fields of
// run.frame agree with its raw bytes.
void SetFrame(Run& run, std::vector<uint8_t> bytes) {
  bytes.resize(16);
  std::copy(bytes.begin(), bytes.end(), run.frame.raw.begin());
  DecodeFrameHeader(run.frame);
}

TEST(CheckFrameHeader, AcceptsBothMagicsAndPlacesTheSecondFrameFromTheFirst) {
  for (uint16_t magic : {kFrameMagic, kFrameMagicNoWait}) {
    TestPlatform tp;
    flicrun::Run run(tp.platform);
    run.positions.FirstFramePosition = 1128;
    // A left-over count: the check has to set it to 16, the header's own length, and not add to
    // it.
    run.reader.FrameConsumed = 999;
    run.player.FrameIndex = 0;
    SetFrame(run, {0x10, 0x01, 0, 0, uint8_t(magic), uint8_t(magic >> 8), 1, 0, 9, 9, 9});
    CheckFrameHeader(run);
    EXPECT_EQ(run.reader.FrameConsumed, 16);
    EXPECT_EQ(run.positions.SecondFramePosition, 1128u + 0x110);
    EXPECT_EQ(run.header.SecondFrameOffset, 1128u + 0x110);
    // Later frames leave it alone.
    run.player.FrameIndex = 1;
    // A size of 20h would give 1160 if the position were worked out again; it has to stay at 1128
    // + 272 = 1400.
    SetFrame(run, {0x20, 0, 0, 0, uint8_t(magic), uint8_t(magic >> 8)});
    CheckFrameHeader(run);
    EXPECT_EQ(run.positions.SecondFramePosition, 1128u + 0x110);
    EXPECT_EQ(tp.console.output, "");
  }
}

TEST(CheckFrameHeader, BadMagicStopsWithTheFiveLineReport) {
  struct Case {
    // Wider than what the report prints: 40000 is shown as its low 16 bits taken as signed, 40000
    // - 65536 = -25536, while 50000 in the unsigned count stays as it is.
    int32_t frame_index;
    uint16_t frame_count;
    std::vector<uint8_t> bytes;
    const char* output;
  };
  const Case cases[] = {
      {3, 10, {0x10, 0x00, 0x00, 0x00, 0x12, 0xAF, 0x05, 0x00, 1, 2, 3, 4, 5, 6, 7, 0xAB},
       "ERROR: Magic Number for frame 3 (of 10) header is not $f1fa, but $AF12.\n"
       "header=1000000012AF050001020304050607AB\n"
       "size=16\n"
       "magic=AF12\n"
       "chunks=5\n"},
      {0, 0, {},
       "ERROR: Magic Number for frame 0 (of 0) header is not $f1fa, but $0000.\n"
       "header=00000000000000000000000000000000\n"
       "size=0\n"
       "magic=0000\n"
       "chunks=0\n"},
      // Negative sizes and the 16-bit widths of the frame number and count.
      {40000, 50000, {0xFE, 0xFF, 0xFF, 0xFF, 0xFB, 0xF1, 0xFF, 0xFF},
       "ERROR: Magic Number for frame -25536 (of 50000) header is not $f1fa, but $F1FB.\n"
       "header=FEFFFFFFFBF1FFFF0000000000000000\n"
       "size=-2\n"
       "magic=F1FB\n"
       "chunks=65535\n"},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    // A graphics mode is set first, since otherwise the text mode found at the end would prove
    // nothing.
    tp.display.SetMode(0x13);
    flicrun::Run run(tp.platform);
    int earlier_ran = 0;
    run.saved_exit_proc = [&] { ++earlier_ran; };
    InstallExitReport(run);
    run.player.FrameIndex = c.frame_index;
    run.header.FrameCount = c.frame_count;
    SetFrame(run, c.bytes);
    // Stays empty if the check returns, and an empty optional is not equal to 0, so a missing stop
    // fails the test as well.
    std::optional<int> code;
    try {
      CheckFrameHeader(run);
    } catch (const ProgramEnd& end) {
      code = end.code;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tp.console.output, c.output);
    EXPECT_TRUE(tp.display.InTextMode());
    EXPECT_EQ(earlier_ran, 1) << "the report is out of the chain, the rest still runs";
  }
}

}  // namespace
}  // namespace flicrun
