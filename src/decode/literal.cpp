#include "decode/decode_detail.h"
#include "decode/dispatch.h"

namespace flicrun {

using namespace decode_detail;

void DecodeLiteral(Run& run) {
  const ScreenGeometry& g = run.screen;
  const uint32_t height = run.header.Height;

  if (g.UseVesa == 1) {
    const uint16_t line_bytes = uint16_t(run.header.Width * g.BytesPerPixel);
    const uint32_t kept = std::min<uint32_t>(line_bytes, kLineBufferSize);
    for (uint32_t line = 0; line < height && !PastWorkBound(run); ++line) {
      uint32_t address = LineAddress(run, uint16_t(line));
      if (LineInOneBank(run, address)) {
        ShowBank(run, BankOf(address));
        ReadBlockToWindow(run, uint16_t(address), line_bytes);
      } else {
        uint8_t* buffer = run.LineBuffer.get();
        ReadBlock(run, buffer, kept);
        if (kept < line_bytes) SkipBytes(run, line_bytes - kept);
        PutBanked(run, address, buffer, kept);
      }
    }
    return;
  }

  // A one-bit picture is W / 8 bytes a line, laid out as the one-bit screens lay out
  // their other pictures; the 320 x 200 screen takes W bytes a line from its left edge.
  const bool one_bit = run.header.Depth == 1;
  const uint16_t line_bytes = one_bit ? uint16_t(run.header.Width / 8) : run.header.Width;
  const uint16_t stride = one_bit ? g.ScreenWidth : 320;
  const uint16_t left = one_bit ? g.OriginX : 0;
  for (uint32_t line = 0; line < height && !PastWorkBound(run); ++line)
    ReadBlockToWindow(run, uint16_t(uint16_t(g.OriginY + line) * stride + left), line_bytes);
}

}  // namespace flicrun
