#include "decode/decode_detail.h"
#include "decode/dispatch.h"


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

// `count` packets from p on, known to lie in the block, into the window at `memory` from
// offset `offset` on, known not to reach the window's end: no test between them, every
// value in a register (the window's bytes may alias anything a reference would point at,
// so through references each store would reload them). Returns the first byte after
// them; `offset` is left after the last run.
const uint8_t* RunPacketsInPlace(const uint8_t* p, uint32_t count, uint8_t* memory, uint32_t& offset) {
  uint32_t o = offset;
  for (; count > 0; --count) {
    const int32_t n = int8_t(*p);
    if (n > 0) {
      FillShort(memory + o, p[1], uint32_t(n));
      p += 2;
      o += uint32_t(n);
    } else {
      const uint32_t k = uint32_t(-n);  // 0 for an empty packet
      CopyShort(memory + o, p + 1, k);
      p += 1 + k;
      o += k;
    }
  }
  offset = o;
  return p;
}

// A run moves the column by at most 128 bytes.
constexpr uint32_t kRunStepShift = 7;

// One line record into the window from offset `base` on: as many packets at a time as
// can neither pass the end of the block nor the work bound nor reach the window's end
// with no test between them, the others one by one, through the reader where they have
// to be and wrapping in the window.
void DecodeRunLine(ChunkBytes& bytes, WindowLine& dest) {
  uint32_t count = bytes.Byte();
  uint32_t offset = dest.base;  // base + the column, in the window
  while (count > 0) {
    const uint32_t room =
        std::min({count, bytes.Room<kMaxRunPacket>(), (ScreenWindow::kSize - offset) >> kRunStepShift});
    if (room > 0) {
      bytes.MoveTo(RunPacketsInPlace(bytes.Here(), room, dest.window.Base(), offset));
      count -= room;
      continue;
    }
    if (bytes.PastWorkBound()) return;
    uint32_t column = 0;
    WindowLine at{dest.window, uint16_t(offset)};
    bytes.Packet(kMaxRunPacket, [&](auto& in) { RunPacket(in, at, column); });
    offset = uint16_t(offset + column);
    --count;
  }
}

// One line record into LineBuffer: the packet count says where the line ends, whatever
// the picture's width.
void DecodeRunLine(ChunkBytes& bytes, BufferLine& dest) {
  uint32_t count = bytes.Byte();
  uint32_t column = 0;
  if (bytes.Stretch(count * kMaxRunPacket, [&](InBlock& in) {
        for (; count > 0; --count) RunPacket(in, dest, column);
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
