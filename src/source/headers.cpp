/*
 * Finds the animation attached to the program's own file and turns raw little-endian header bytes
 * into fields. OpenAttachedAnimation has to run first, since it sets HeaderPosition and fills
 * run.header; ApplyFirstFrameRule then derives FirstFramePosition from both. CheckFrameHeader
 * builds on that position when it accepts frame 0. Positions are counted from the start of the
 * file, offsets as stored from the start of the header.
 */
#include "source/headers.h"

#include <string>

#include "platform/little_endian.h"
#include "source/replay_cache.h"
#include "run/messages.h"

namespace flicrun {

void DecodeAnimationHeader(AnimationHeader& header) {
  const uint8_t* raw = header.raw.data();
  header.Size = LoadLong(raw + 0);
  header.Magic = LoadWord(raw + 4);
  header.FrameCount = LoadWord(raw + 6);
  header.Width = LoadWord(raw + 8);
  header.Height = LoadWord(raw + 10);
  header.Depth = LoadWord(raw + 12);
  header.Flags = LoadWord(raw + 14);
  header.Speed = LoadWord(raw + 16);  // the high half of an FLC's 32-bit speed is not used
  header.FirstFrameOffset = LoadLong(raw + 80);
  header.SecondFrameOffset = LoadLong(raw + 84);
}

void DecodeFrameHeader(FrameHeader& frame) {
  const uint8_t* raw = frame.raw.data();
  // Kept signed: a stored size of 80000000h or more turns negative, which FrameInBuffer counts as
  // a frame with no data.
  frame.Size = int32_t(LoadLong(raw + 0));
  frame.Magic = LoadWord(raw + 4);
  frame.ChunkCount = LoadWord(raw + 6);
}

std::string UpperCaseString(Run& run, std::string_view text) {
  const uint8_t* map = run.platform.dos.CountryCaseMap();
  std::string out(text.substr(0, 255));
  for (char& ch : out) {
    // Without the cast, characters from 128 up would be negative where char is signed and would
    // miss the country map.
    uint8_t c = uint8_t(ch);
    if (c >= 'a' && c <= 'z')
      c = uint8_t(c - 'a' + 'A');
    else if (c >= 128 && c <= 165)
      c = map[c - 128];
    ch = char(c);
  }
  return out;
}

void OpenAttachedAnimation(Run& run) {
  Platform& platform = run.platform;
  // Linux file names are case-sensitive: upper-casing the path could name another file.
  std::string path = platform.dos.ProgramPath();
  uint16_t error = 0;
  run.file = platform.dos.OpenRead(path, error);
  if (!run.file) platform.RunError(error ? error : uint16_t(kDosFileNotFound));

  uint32_t length = 0;
  if ((error = run.file->Length(length))) platform.RunError(error);
  // The last four bytes of the file give the header's position: 00 10 00 00 means 4096.
  if ((error = run.file->Seek(length - 4))) platform.RunError(error);
  uint8_t trailer[4] = {};
  uint32_t got = 0;
  if ((error = run.file->Read(trailer, 4, got))) platform.RunError(error);
  // A read can come up short without an error code, so the count is tested separately.
  if (got < 4) platform.RunError(kDosDiskReadError);
  run.positions.HeaderPosition = LoadLong(trailer);
  if ((error = run.file->Seek(run.positions.HeaderPosition))) platform.RunError(error);

  // A short header read is no error: the missing part keeps what it held (zero at start),
  // and the frame header check catches what follows from it.
  run.file->Read(run.header.raw.data(), uint32_t(run.header.raw.size()), got);
  DecodeAnimationHeader(run.header);
}

// With magic 0, a stored offset of 200 gives 200 and a stored 0 gives 128; for FLI the stored
// field is ignored.
uint32_t FirstFrameOffsetOf(const AnimationHeader& h) {
  if (h.Magic == kFliMagic || (h.Magic == 0 && h.FirstFrameOffset == 0)) return 128;
  return h.FirstFrameOffset;
}

void ApplyFirstFrameRule(Run& run) {
  AnimationHeader& h = run.header;
  run.positions.FirstFramePosition = run.positions.HeaderPosition + FirstFrameOffsetOf(h);
  // The field changes meaning here, from header-relative to file position. With the header at
  // 50000, an offset of 128 becomes 50128. Applying the rule again to an FLC header would add
  // HeaderPosition twice.
  h.FirstFrameOffset = run.positions.FirstFramePosition;
}

void CheckFrameHeader(Run& run) {
  run.reader.FrameConsumed = 16;
  const FrameHeader& f = run.frame;
  if (f.Magic != kFrameMagic && f.Magic != kFrameMagicNoWait) {
    SetTextMode(run);
    if (run.cache.CacheInUse) ReleaseReplayCache(run);
    UninstallExitReport(run);
    // The frame number is shown as the 16-bit value it is in the format's own terms.
    WriteLine(run, "ERROR: Magic Number for frame " +
                       std::to_string(int16_t(run.player.FrameIndex)) + " (of " +
                       std::to_string(run.header.FrameCount) + ") header is not $f1fa, but $" +
                       HexWord(f.Magic) + ".");
    WriteLine(run, "header=" + HexDump(f.raw.data(), f.raw.size()));
    WriteLine(run, "size=" + std::to_string(f.Size));
    WriteLine(run, "magic=" + HexWord(f.Magic));
    WriteLine(run, "chunks=" + std::to_string(f.ChunkCount));
    run.platform.Halt(0);
  }
  // Size includes the 16 header bytes, so a first frame at 50128 with Size 1000 puts the second at
  // 51128. BuildReplayCache starts reading there, so this must be set before it runs.
  if (run.player.FrameIndex == 0) {
    run.positions.SecondFramePosition = run.positions.FirstFramePosition + uint32_t(f.Size);
    run.header.SecondFrameOffset = run.positions.SecondFramePosition;
  }
}

}  // namespace flicrun
