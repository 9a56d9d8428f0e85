#include "decode/decode_detail.h"
#include "decode/dispatch.h"

namespace flicrun {
namespace {

using namespace decode_detail;

// Pixels as the chunk stores them: 3 bytes in the 32-bit modes, which show them widened
// with a zero byte, else the mode's own size.
uint32_t StoredSize(uint32_t bytes_per_pixel) { return bytes_per_pixel == 4 ? 3 : bytes_per_pixel; }

// One stored pixel as the screen takes it.
void Widen(const uint8_t* stored, uint32_t stored_size, uint8_t* pixel) {
  pixel[3] = 0;
  std::memcpy(pixel, stored, stored_size);
}

// Copies k stored pixels to dst, widening them when the screen's pixels are larger.
void PutPixels(uint8_t* dst, const uint8_t* src, uint32_t k, uint32_t stored, uint32_t bpp) {
  if (stored == bpp) {
    std::memcpy(dst, src, k * bpp);
    return;
  }
  for (uint32_t i = 0; i < k; ++i, dst += bpp, src += stored) Widen(src, stored, dst);
}

// The window bytes for `n` screen bytes from column x of `line` when they are one stretch
// of one bank, the bank shown; nullptr when they have to be placed pixel by pixel.
uint8_t* DirectStretch(Run& run, ScreenWindow& window, uint16_t x, uint16_t line, uint32_t n) {
  const uint16_t column = uint16_t(x + run.screen.OriginX);
  if (uint32_t(x) + n > ScreenWindow::kSize || uint32_t(column) + n > ScreenWindow::kSize)
    return nullptr;
  const uint32_t address = ScreenAddress(run, x, line);
  if (BankOf(address) != BankOf(address + n - 1)) return nullptr;
  ShowBank(run, BankOf(address));
  return window.Span(uint16_t(address), n);
}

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

// k copies of `pixel` (fill) or k pixels from `src` into a line that lies in one bank, at
// window offsets from `offset` on; a stretch past the window's end wraps inside it.
void PutInWindow(ScreenWindow& window, uint16_t offset, const uint8_t* pixel,
                 const uint8_t* src, uint32_t k, uint32_t stored, uint32_t bpp) {
  const uint32_t n = k * bpp;
  if (uint8_t* dst = window.Span(offset, n)) {
    if (src)
      PutPixels(dst, src, k, stored, bpp);
    else
      FillPattern(dst, pixel, bpp, n);
    return;
  }
  uint8_t one[4];
  for (uint32_t i = 0; i < k; ++i, offset = uint16_t(offset + bpp)) {
    if (src) {
      Widen(src + i * stored, stored, one);
      window.Copy(offset, one, bpp);
    } else {
      window.Copy(offset, pixel, bpp);
    }
  }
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

namespace {

// Type-27 packets on screens of B bytes a pixel (2, 3 or 4; 4 shows 3 stored bytes and a
// zero): `count` packets from p on, known to lie in the block, into the window at `memory`
// from `offset` on, known not to reach the window's end: no test between them. Returns
// the first byte after them; `offset` is left after the last run.
template <uint32_t B>
const uint8_t* DirectPacketsInPlace(const uint8_t* p, uint32_t count, uint8_t* memory, uint32_t& offset) {
  constexpr uint32_t S = B == 4 ? 3 : B;
  uint32_t o = offset;
  for (; count > 0; --count) {
    o += uint32_t(p[0]) * B;
    const int32_t c = int8_t(p[1]);
    p += 2;
    if (c < 0) {
      const uint32_t k = uint32_t(-c);
      uint8_t pixel[4] = {};
      std::memcpy(pixel, p, S);
      FillPixels<B>(memory + o, pixel, k * B);
      p += S;
      o += k * B;
    } else {
      const uint32_t k = uint32_t(c);
      if constexpr (S == B) {
        CopyShort(memory + o, p, k * B);
      } else {
        uint8_t* dst = memory + o;
        for (uint32_t i = 0; i < k; ++i, dst += B) {
          const uint8_t wide[4] = {p[3 * i], p[3 * i + 1], p[3 * i + 2], 0};
          std::memcpy(dst, wide, 4);
        }
      }
      p += k * S;
      o += k * B;
    }
  }
  offset = o;
  return p;
}

// A packet moves the column at most by its skip and its run, 255 + 128 pixels.
template <uint32_t B>
constexpr uint32_t kDirectStepShift = B == 2 ? 10 : 11;
static_assert((255 + 128) * 2 <= 1u << kDirectStepShift<2>);
static_assert((255 + 128) * 3 <= 1u << kDirectStepShift<3>);
static_assert((255 + 128) * 4 <= 1u << kDirectStepShift<4>);

// The packets of a type-27 line that lies in one bank, from window offset `offset` on
// (the line's address plus the column): as many at a time as can neither pass the end of
// the block nor the work bound nor reach the window's end with no test between them, the
// others one by one, through the reader where they have to be and wrapping in the window.
template <uint32_t B>
void DirectLineInWindow(ScreenWindow& window, ChunkBytes& bytes, uint32_t offset, uint32_t packets) {
  constexpr uint32_t S = B == 4 ? 3 : B;
  while (packets > 0) {
    const uint32_t room = std::min(
        {packets, bytes.Room<2 + 127 * S>(), (ScreenWindow::kSize - offset) >> kDirectStepShift<B>});
    if (room > 0) {
      bytes.MoveTo(DirectPacketsInPlace<B>(bytes.Here(), room, window.Base(), offset));
      packets -= room;
      continue;
    }
    if (bytes.PastWorkBound()) return;
    bytes.Packet(2 + 127 * S, [&](auto& in) {
      offset = uint16_t(offset + in.Byte() * B);
      const int32_t c = int8_t(in.Byte());
      uint8_t scratch[127 * 3];
      uint8_t pixel[4];
      const uint8_t* src = nullptr;
      uint32_t k;
      if (c < 0) {
        k = uint32_t(-c);
        Widen(in.Take(S, scratch), S, pixel);
      } else {
        k = uint32_t(c);
        src = in.Take(k * S, scratch);
      }
      PutInWindow(window, uint16_t(offset), pixel, src, k, S, B);
      offset = uint16_t(offset + k * B);
    });
    --packets;
  }
}

// The packets of a type-27 line that crosses a bank boundary: every pixel at its own
// screen address, with its own bank test, as WriteSpan places it; a run whose pixels lie
// at consecutive addresses in one bank is written there whole.
void DirectLineAcrossBanks(Run& run, ScreenWindow& window, ChunkBytes& bytes, uint16_t line,
                           uint32_t packets) {
  const ScreenGeometry& g = run.screen;
  const uint32_t bpp = g.BytesPerPixel;
  const uint32_t stored = StoredSize(bpp);
  uint16_t x = 0;
  for (; packets > 0 && !bytes.PastWorkBound(); --packets) {
    bytes.Packet(2 + 127 * stored, [&](auto& in) {
      x = uint16_t(x + in.Byte() * bpp);
      const int32_t c = int8_t(in.Byte());
      uint8_t scratch[127 * 3];
      uint8_t pixel[4];
      const uint8_t* src = nullptr;
      uint32_t k;
      if (c < 0) {
        k = uint32_t(-c);
        Widen(in.Take(stored, scratch), stored, pixel);
      } else {
        k = uint32_t(c);
        src = in.Take(k * stored, scratch);
      }
      if (k == 0) return;
      if (uint8_t* dst = DirectStretch(run, window, x, line, k * bpp)) {
        if (src)
          PutPixels(dst, src, k, stored, bpp);
        else
          FillPattern(dst, pixel, bpp, k * bpp);
        x = uint16_t(x + k * bpp);
        return;
      }
      for (uint32_t i = 0; i < k; ++i, x = uint16_t(x + bpp)) {
        if (src) Widen(src + i * stored, stored, pixel);
        WriteSpan(run, x, line, pixel);
      }
    });
  }
}

}  // namespace

void DecodeDirectWordDelta(Run& run) {
  ChunkBytes bytes(run);
  ScreenWindow& window = run.platform.video.Window();
  const ScreenGeometry& g = run.screen;
  const uint32_t bpp = g.BytesPerPixel;

  const int32_t line_count = int16_t(bytes.Word());
  int32_t counted = 0;
  uint16_t line = 0;
  uint32_t line_address = uint32_t(g.BytesPerLine) * g.OriginY + g.OriginX;
  while (counted < line_count && !bytes.PastWorkBound()) {
    int32_t w = int16_t(bytes.Word());
    if (w < 0) {
      // A word below -1000 is no skip; it is taken and passed over.
      if (w < -1000) w = 0;
      line = uint16_t(line - w);
      line_address += uint32_t(-w) * g.BytesPerLine;
      continue;
    }
    ShowBank(run, BankOf(line_address));
    const uint32_t packets = uint32_t(w);
    if (!LineInOneBank(run, line_address))
      DirectLineAcrossBanks(run, window, bytes, line, packets);
    else if (bpp == 2)
      DirectLineInWindow<2>(window, bytes, line_address & 0xFFFF, packets);
    else if (bpp == 3)
      DirectLineInWindow<3>(window, bytes, line_address & 0xFFFF, packets);
    else
      DirectLineInWindow<4>(window, bytes, line_address & 0xFFFF, packets);
    line = uint16_t(line + 1);
    line_address += g.BytesPerLine;
    ++counted;
  }
  bytes.Commit();
}

}  // namespace flicrun
