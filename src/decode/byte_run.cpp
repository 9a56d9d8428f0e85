#include "decode/decode_detail.h"
#include "decode/dispatch.h"

namespace flicrun {
namespace {

using namespace decode_detail;

// A run byte and its value or its literal bytes (128 at most).
constexpr uint32_t kMaxRunPacket = 1 + 128;

// One line record into `dest`: the packet count says where the line ends, whatever the
// picture's width.
template <class Dest>
void DecodeRunLine(ChunkBytes& bytes, Dest& dest) {
  uint32_t count = bytes.Byte();
  uint32_t column = 0;
  for (; count > 0 && !bytes.PastWorkBound(); --count) {
    bytes.Packet(kMaxRunPacket, [&](auto& in) {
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
    });
  }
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
