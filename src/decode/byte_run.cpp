#include "decode/decode_detail.h"
#include "decode/dispatch.h"

#include <type_traits>

namespace flicrun {
namespace {

using namespace decode_detail;

// A run byte and its value or its literal bytes (128 at most).
constexpr uint32_t kMaxRunPacket = 1 + 128;

// One packet from `in` into `dest` at `column`.
template <class Source, class Dest>
inline void RunPacket(Source& in, Dest& dest, uint32_t& column) {
  int32_t n = int8_t(in.Byte());
  if (n > 0) {
    dest.Fill(column, in.Byte(), uint32_t(n));
    column += uint32_t(n);
  } else if (n < 0) {
    uint8_t scratch[128];
    uint32_t k = uint32_t(-n);
    dest.Copy(column, in.Take(k, scratch), k);
    column += k;
  }
}

// `count` packets from p on into the window line at `base`, the bytes known to lie in the
// block: RunPacket's work with every value in a register (the window's bytes may alias
// anything a reference would point at, so through references each store would reload them).
const uint8_t* RunLineInWindow(const uint8_t* p, uint32_t count, ScreenWindow& window, uint16_t base) {
  uint8_t* const memory = window.Base();
  uint32_t column = 0;
  if (uint32_t(base) + count * 128 <= ScreenWindow::kSize) {
    // No packet of the line can reach the window's end.
    uint8_t* const line = memory + base;
    for (; count > 0; --count) {
      const int32_t n = int8_t(*p++);
      if (n > 0) {
        FillRun(line + column, *p++, uint32_t(n));
        column += uint32_t(n);
      } else if (n < 0) {
        CopyRun(line + column, p, uint32_t(-n));
        p += uint32_t(-n);
        column += uint32_t(-n);
      }
    }
    return p;
  }
  for (; count > 0; --count) {
    const int32_t n = int8_t(*p++);
    if (n > 0) {
      const uint8_t value = *p++;
      const uint16_t offset = uint16_t(base + column);
      if (uint32_t(offset) + uint32_t(n) <= ScreenWindow::kSize)
        FillRun(memory + offset, value, uint32_t(n));
      else
        window.Fill(offset, value, uint32_t(n));
      column += uint32_t(n);
    } else if (n < 0) {
      const uint32_t k = uint32_t(-n);
      const uint16_t offset = uint16_t(base + column);
      if (uint32_t(offset) + k <= ScreenWindow::kSize)
        CopyRun(memory + offset, p, k);
      else
        window.Copy(offset, p, k);
      p += k;
      column += k;
    }
  }
  return p;
}

// One line record into `dest`: the packet count says where the line ends, whatever the
// picture's width.
template <class Dest>
void DecodeRunLine(ChunkBytes& bytes, Dest& dest) {
  uint32_t count = bytes.Byte();
  uint32_t column = 0;
  // Nearly every line lies whole in the block and well inside the work bound: its packets
  // then run with no test between them, which is most of a full picture's time.
  if (bytes.Stretch(count * kMaxRunPacket, [&](InBlock& in) {
        if constexpr (std::is_same_v<Dest, WindowLine>) {
          in.p = RunLineInWindow(in.p, count, dest.window, dest.base);
        } else {
          for (; count > 0; --count) RunPacket(in, dest, column);
        }
      }))
    return;
  for (; count > 0 && !bytes.PastWorkBound(); --count)
    bytes.Packet(kMaxRunPacket, [&](auto& in) { RunPacket(in, dest, column); });
}

}  // namespace

void DecodeByteRun(Run& run) {
  ChunkBytes bytes(run);
  ScreenWindow& window = run.platform.video.Window();
  const ScreenGeometry& g = run.screen;
  const uint32_t height = run.header.Height;

  if (g.UseVesa == 1) {
    // Lines in one bank are decoded in place; the few that straddle a bank boundary go
    // through LineBuffer and are then written the picture's width, pixel by pixel.
    const uint32_t line_bytes =
        std::min(uint32_t(run.header.Width) * g.BytesPerPixel, kLineBufferSize);
    for (uint32_t line = 0; line < height && !bytes.PastWorkBound(); ++line) {
      uint32_t address = LineAddress(run, uint16_t(line));
      if (LineInOneBank(run, address)) {
        ShowBank(run, BankOf(address));
        WindowLine dest{window, uint16_t(address)};
        DecodeRunLine(bytes, dest);
      } else {
        BufferLine dest{run.LineBuffer.get()};
        DecodeRunLine(bytes, dest);
        PutBanked(run, address, dest.buffer, line_bytes);
      }
    }
  } else {
    // On the 320 x 200 screen the picture starts at the left edge; the one-bit screens
    // centre it by OriginX bytes.
    const bool one_bit = run.header.Depth == 1;
    const uint16_t stride = one_bit ? g.ScreenWidth : 320;
    const uint16_t left = one_bit ? g.OriginX : 0;
    for (uint32_t line = 0; line < height && !bytes.PastWorkBound(); ++line) {
      WindowLine dest{window, uint16_t(uint16_t(g.OriginY + line) * stride + left)};
      DecodeRunLine(bytes, dest);
    }
  }
  bytes.Commit();
}

}  // namespace flicrun
