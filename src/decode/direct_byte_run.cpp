// Direct-colour byte runs (type 25): a line of packets, each a fill of one pixel or a copy
// of stored pixels, placed as WriteSpan places them.
#include "decode/direct_pixels.h"
#include "decode/dispatch.h"

namespace flicrun {
namespace {

using namespace decode_detail;

// One line of a type-25 chunk. Every pixel lands where WriteSpan puts it; stretches that
// lie in one bank are written whole.
template <class Source>
void DirectRunPacket(Run& run, ScreenWindow& window, Source& in, uint16_t& x, uint16_t line,
                     uint32_t stored, uint32_t bpp) {
  int32_t c = int8_t(in.Byte());
  if (c == 0) return;
  uint8_t scratch[128 * 3];
  uint8_t pixel[4];
  if (c > 0) {
    const uint32_t k = uint32_t(c);
    Widen(in.Take(stored, scratch), stored, pixel);
    if (uint8_t* dst = DirectStretch(run, window, x, line, k * bpp)) {
      FillPattern(dst, pixel, bpp, k * bpp);
      x = uint16_t(x + k * bpp);
    } else {
      for (uint32_t i = 0; i < k; ++i, x = uint16_t(x + bpp)) WriteSpan(run, x, line, pixel);
    }
    return;
  }
  const uint32_t k = uint32_t(-c);
  const uint8_t* src = in.Take(k * stored, scratch);
  if (uint8_t* dst = DirectStretch(run, window, x, line, k * bpp)) {
    PutPixels(dst, src, k, stored, bpp);
    x = uint16_t(x + k * bpp);
  } else {
    for (uint32_t i = 0; i < k; ++i, x = uint16_t(x + bpp), src += stored) {
      Widen(src, stored, pixel);
      WriteSpan(run, x, line, pixel);
    }
  }
}

// One packet of a type-25 line, its bytes known to lie in the block: what DirectRunPacket
// does, with the line's address (`line_start`, without the column) worked out once. A
// stretch that is not one run of one bank goes to DirectRunPacket itself.
inline void DirectPacketInBlock(Run& run, ScreenWindow& window, InBlock& in, uint16_t& x,
                                uint16_t line, uint32_t line_start, uint32_t stored, uint32_t bpp) {
  const int32_t c = int8_t(*in.p);
  const uint32_t k = uint32_t(c < 0 ? -c : c);
  const uint32_t n = k * bpp;
  const uint16_t column = uint16_t(x + run.screen.OriginX);
  const uint32_t address = line_start + column;
  if (c == 0 || uint32_t(x) + n > ScreenWindow::kSize || uint32_t(column) + n > ScreenWindow::kSize ||
      BankOf(address) != BankOf(address + n - 1)) {
    DirectRunPacket(run, window, in, x, line, stored, bpp);
    return;
  }
  ShowBank(run, BankOf(address));
  uint8_t* dst = window.Base() + uint16_t(address);
  const uint8_t* p = in.p + 1;
  if (c > 0) {
    uint8_t pixel[4];
    Widen(p, stored, pixel);
    FillPattern(dst, pixel, bpp, n);
    p += stored;
  } else {
    PutPixels(dst, p, k, stored, bpp);
    p += k * stored;
  }
  in.p = p;
  x = uint16_t(x + n);
}

}  // namespace

void DecodeDirectByteRun(Run& run) {
  ChunkBytes bytes(run);
  const uint32_t bpp = run.screen.BytesPerPixel;
  const uint32_t stored = StoredSize(bpp);
  const uint32_t max_packet = 1 + 128 * stored;
  const uint32_t height = run.header.Height;
  ScreenWindow& window = run.platform.video.Window();
  for (uint32_t line = 0; line < height && !bytes.PastWorkBound(); ++line) {
    uint32_t packets = bytes.Byte();
    const uint32_t line_start = uint32_t(run.screen.BytesPerLine) * uint16_t(line + run.screen.OriginY);
    uint16_t x = 0;
    bytes.InBlockPackets(max_packet, packets, [&](InBlock& in) {
      DirectPacketInBlock(run, window, in, x, uint16_t(line), line_start, stored, bpp);
    });
    for (; packets > 0 && !bytes.PastWorkBound(); --packets) {
      bytes.Packet(max_packet, [&](auto& in) {
        DirectRunPacket(run, window, in, x, uint16_t(line), stored, bpp);
      });
    }
  }
  bytes.Commit();
}

}  // namespace flicrun
