#include "decode/decode_detail.h"
#include "decode/dispatch.h"

namespace flicrun {
namespace {

using namespace decode_detail;

// A skip, a run byte and up to 127 bytes to copy.
constexpr uint32_t kMaxDeltaPacket = 2 + 127;
// Packets taken in place read the next packet's run byte with their own (below), so each
// needs the two bytes after the longest packet in the block too; and runs of up to 16
// bytes read 16.
constexpr uint32_t kInPlaceDelta = kMaxDeltaPacket + 2;
static_assert(kMaxDeltaPacket >= 2 + 16);

// A packet moves the column at most by its skip and its run, 255 + 128 bytes, and one that
// writes 16 bytes from its column on stays inside that step.
constexpr uint32_t kDeltaStep = 255 + 128;
static_assert(255 + 16 <= kDeltaStep);
constexpr uint32_t kLastStart = ScreenWindow::kSize - kDeltaStep;  // the last place a step fits from

// Up to `count` packets (at least one) from p on, known to lie in the block, into the
// window at `memory` from offset `offset` on, while the place the next starts from is
// kLastStart or before: no other test between them. Runs of up to 16 bytes, copies and
// fills alike, are merged into the 16 bytes at their place with no branch on their length
// (the lengths of a busy picture's runs are as good as random). Returns the first byte
// after them; `count` is left at the packets not taken, `offset` after the last run.
//
// As in the word deltas, a copy's successor's run byte is read from the copy's own start
// and run, its address formed in the load itself.
const uint8_t* DeltaPacketsInPlace(const uint8_t* p, uint32_t& count, uint8_t* memory, uint32_t& offset) {
  uint8_t* dst = memory + offset;
  uint8_t* const limit = memory + kLastStart;
  intptr_t n = int8_t(p[1]);
  for (;;) {
    dst += p[0];
    if (n >= 0) [[likely]] {
      const intptr_t next = int8_t(p[3 + n]);
      if (n <= 16) [[likely]] {
        Bytes16 run;
        std::memcpy(&run, p + 2, 16);
        MergeHead(dst, run, uint32_t(n));
      } else {
        CopyShort(dst, p + 2, uint32_t(n));
      }
      p += 2 + n;
      dst += n;
      n = next;
    } else {
      const uint32_t k = uint32_t(-n);
      if (k <= 16)
        MergeHead(dst, Bytes16{} + p[2], k);
      else
        FillShort(dst, p[2], k);
      n = int8_t(p[4]);
      p += 3;
      dst += k;
    }
    if (--count == 0 || dst > limit) break;
  }
  offset = uint32_t(dst - memory);
  return p;
}

// One line record's packets into the window from offset `base` on: as many at a time as
// can neither pass the end of the block nor the work bound with no test between them,
// while they start a step before the window's end; the others one by one, through the
// reader where they have to be and wrapping in the window.
void DeltaLine(ScreenWindow& window, ChunkBytes& bytes, uint16_t base, uint32_t packets) {
  uint32_t offset = base;  // base + the column, in the window
  while (packets > 0) {
    const uint32_t room = bytes.Room<kInPlaceDelta>(packets);
    if (room > 0 && offset <= kLastStart) {
      uint32_t left = room;
      bytes.MoveTo(DeltaPacketsInPlace(bytes.Here(), left, window.Base(), offset));
      packets -= room - left;
      continue;
    }
    if (bytes.PastWorkBound()) return;
    WindowLine dest{window, 0};
    bytes.Packet(kMaxDeltaPacket, [&](auto& in) {
      offset = uint16_t(offset + in.Byte());
      int32_t n = int8_t(in.Byte());
      if (n > 0) {
        uint8_t scratch[127];
        dest.Copy(offset, in.Take(uint32_t(n), scratch), uint32_t(n));
        offset = uint16_t(offset + uint32_t(n));
      } else if (n < 0) {
        dest.Fill(offset, in.Byte(), uint32_t(-n));
        offset = uint16_t(offset + uint32_t(-n));
      }
    });
    --packets;
  }
}

}  // namespace

void DecodeLineDelta(Run& run) {
  ChunkBytes bytes(run);
  ScreenWindow& window = run.platform.video.Window();
  const ScreenGeometry& g = run.screen;
  const bool one_bit = run.header.Depth == 1;
  const uint16_t stride = one_bit ? g.ScreenWidth : 320;
  const uint16_t left = one_bit ? g.OriginX : 0;

  const uint16_t first = bytes.Word();
  const uint32_t count = bytes.Word();
  for (uint32_t k = 0; k < count && !bytes.PastWorkBound(); ++k) {
    // Offsets are 16-bit: whatever line a record names, it lands inside the segment.
    const uint16_t line = uint16_t(first + k);
    const uint16_t base = uint16_t(uint16_t(g.OriginY + line) * stride + left);
    DeltaLine(window, bytes, base, bytes.Byte());
  }
  bytes.Commit();
}

}  // namespace flicrun
