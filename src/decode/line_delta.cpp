#include "decode/decode_detail.h"
#include "decode/dispatch.h"

namespace flicrun {
namespace {

using namespace decode_detail;

// A skip, a run byte and up to 127 bytes to copy.
constexpr uint32_t kMaxDeltaPacket = 2 + 127;

// A packet moves the column at most by its skip and its run, 255 + 128 bytes.
constexpr uint32_t kDeltaStep = 255 + 128;
constexpr uint32_t kLastStart = ScreenWindow::kSize - kDeltaStep;  // the last place a step fits from

// Up to `count` packets from p on, known to lie in the block, into the window at `memory`
// from offset `offset` on, while the place the next starts from is kLastStart or before:
// no other test between them. Returns the first byte after them; `count` is left at the
// packets not taken, `offset` after the last run.
const uint8_t* DeltaPacketsInPlace(const uint8_t* p, uint32_t& count, uint8_t* memory, uint32_t& offset) {
  uint32_t o = offset;
  for (; count > 0 && o <= kLastStart; --count) {
    o += p[0];
    const int32_t n = int8_t(p[1]);
    if (n < 0) {
      FillShort(memory + o, p[2], uint32_t(-n));
      p += 3;
      o += uint32_t(-n);
    } else {
      CopyShort(memory + o, p + 2, uint32_t(n));  // nothing for n = 0
      p += 2 + uint32_t(n);
      o += uint32_t(n);
    }
  }
  offset = o;
  return p;
}

// One line record's packets into the window from offset `base` on: as many at a time as
// can neither pass the end of the block nor the work bound with no test between them,
// while they start a step before the window's end; the others one by one, through the
// reader where they have to be and wrapping in the window.
void DeltaLine(ScreenWindow& window, ChunkBytes& bytes, uint16_t base, uint32_t packets) {
  uint32_t offset = base;  // base + the column, in the window
  while (packets > 0) {
    const uint32_t room = bytes.Room<kMaxDeltaPacket>(packets);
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
