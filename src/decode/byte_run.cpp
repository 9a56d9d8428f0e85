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

// A run moves the column by at most 128 bytes.
constexpr uint32_t kRunStepShift = 7;

// Lines are decoded into a stretch of the stack first and copied into the window whole:
// there a run may be written in whole pieces of 16 or 32 bytes, past its end (the next
// run overwrites what lies there, or it is not copied), with few tests of its length, and
// the window takes the line in one copy.
constexpr uint32_t kStageSize = 4096;

// `count` packets from p on into `stage` from `length` on: the block known to hold 129
// bytes from each packet's start on and the stage 128 bytes from each run's start on, so
// that neither the pieces written nor the literal bytes read in 16-byte pieces pass their
// ends (a literal run is read and written 32 bytes at least). Returns the first byte
// after the packets; `length` is left after the last run.
const uint8_t* RunPacketsStaged(const uint8_t* p, uint32_t count, uint8_t* stage, uint32_t& length) {
  uint32_t o = length;
  for (; count > 0; --count) {
    const int32_t n = int8_t(*p);
    uint8_t* const d = stage + o;
    if (n > 0) {
      const uint64_t eight = p[1] * 0x0101010101010101ull;
      if (n <= 32) {
        for (int at = 0; at < 32; at += 8) std::memcpy(d + at, &eight, 8);
      } else {
        const Bytes16 pattern = Bytes16{} + p[1];
        for (int32_t at = 0; at < n; at += 16) Put16(d + at, pattern);
      }
      p += 2;
      o += uint32_t(n);
    } else {
      const int32_t k = -n;  // 0 for an empty packet
      MoveFixed<16>(d, p + 1), MoveFixed<16>(d + 16, p + 17);
      for (int32_t at = 32; at < k; at += 16) MoveFixed<16>(d + at, p + 1 + at);
      p += 1 + k;
      o += uint32_t(k);
    }
  }
  length = o;
  return p;
}

// One line record into the window from offset `base` on: as many packets at a time as
// can neither pass the end of the block nor the work bound nor reach the window's end
// (nor the stage's) with no test between them, the others one by one, through the reader
// where they have to be and wrapping in the window.
void DecodeRunLine(ChunkBytes& bytes, WindowLine& dest) {
  uint32_t count = bytes.Byte();
  uint32_t offset = dest.base;  // base + the column, in the window
  alignas(16) uint8_t stage[kStageSize];
  while (count > 0) {
    uint32_t length = 0;
    const uint32_t window_room = (ScreenWindow::kSize - offset) >> kRunStepShift;
    for (uint32_t staged = 0; count > 0;) {
      const uint32_t room = std::min({count, bytes.Room<kMaxRunPacket>(), window_room - staged,
                                      (kStageSize - length) >> kRunStepShift});
      if (room == 0) break;
      bytes.MoveTo(RunPacketsStaged(bytes.Here(), room, stage, length));
      count -= room;
      staged += room;
    }
    if (length > 0) {
      std::memcpy(dest.window.Base() + offset, stage, length);
      offset += length;
      continue;
    }
    if (count == 0) return;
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
