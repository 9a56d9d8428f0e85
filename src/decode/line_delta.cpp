#include "decode/decode_detail.h"
#include "decode/dispatch.h"

namespace flicrun {
namespace {

using namespace decode_detail;

// A skip, a run byte and up to 127 bytes to copy.
constexpr uint32_t kMaxDeltaPacket = 2 + 127;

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
    WindowLine dest{window, uint16_t(uint16_t(g.OriginY + line) * stride + left)};
    uint32_t packets = bytes.Byte();
    uint32_t column = 0;
    for (; packets > 0 && !bytes.PastWorkBound(); --packets) {
      bytes.Packet(kMaxDeltaPacket, [&](auto& in) {
        column += in.Byte();
        int32_t n = int8_t(in.Byte());
        if (n > 0) {
          uint8_t scratch[127];
          dest.Copy(column, in.Take(uint32_t(n), scratch), uint32_t(n));
          column += uint32_t(n);
        } else if (n < 0) {
          dest.Fill(column, in.Byte(), uint32_t(-n));
          column += uint32_t(-n);
        }
      });
    }
  }
  bytes.Commit();
}

}  // namespace flicrun
