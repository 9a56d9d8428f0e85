#include "decode/decode_detail.h"
#include "decode/dispatch.h"

namespace flicrun {
namespace {

using namespace decode_detail;

// A skip, a run byte and up to 127 words to copy.
constexpr uint32_t kMaxWordPacket = 2 + 2 * 127;

// The packets of a line that lies in one window: fills and copies straight into it, from
// a 16-bit offset on.
void WordLineInWindow(Run& run, ChunkBytes& bytes, uint16_t base, uint32_t packets) {
  ScreenWindow& window = run.platform.video.Window();
  uint16_t x = 0;
  for (; packets > 0 && !bytes.PastWorkBound(); --packets) {
    bytes.Packet(kMaxWordPacket, [&](auto& in) {
      x = uint16_t(x + in.Byte());
      int32_t n = int8_t(in.Byte());
      if (n < 0) {
        uint16_t word = in.Word();
        window.FillWords(uint16_t(base + x), word, uint32_t(-n));
        x = uint16_t(x + 2 * -n);
      } else {
        uint8_t scratch[2 * 127];
        uint32_t k = 2 * uint32_t(n);
        window.Copy(uint16_t(base + x), in.Take(k, scratch), k);
        x = uint16_t(x + k);
      }
    });
  }
}

// The packets of a line that crosses a bank boundary: every word at its own address, in
// the bank that address names (byte by byte when the word itself is split).
void WordLineAcrossBanks(Run& run, ChunkBytes& bytes, uint32_t line_address, uint16_t y,
                         uint32_t packets) {
  // The in-buffer path runs the address on from the line's start; the reader path works
  // each word's address out from its column and line. They differ only far right of any
  // picture, where the column no longer fits 16 bits.
  const bool running = run.in_buffer;
  auto address = [&](uint16_t x) {
    return running ? line_address + x : ScreenAddress(run, x, y);
  };
  uint16_t x = 0;
  for (; packets > 0 && !bytes.PastWorkBound(); --packets) {
    bytes.Packet(kMaxWordPacket, [&](auto& in) {
      x = uint16_t(x + in.Byte());
      int32_t n = int8_t(in.Byte());
      if (n < 0) {
        uint16_t word = in.Word();
        const uint8_t pair[2] = {uint8_t(word), uint8_t(word >> 8)};
        for (int32_t i = 0; i < -n; ++i, x = uint16_t(x + 2)) PutBanked(run, address(x), pair, 2);
      } else {
        uint8_t scratch[2 * 127];
        const uint8_t* words = in.Take(2 * uint32_t(n), scratch);
        for (int32_t i = 0; i < n; ++i, x = uint16_t(x + 2))
          PutBanked(run, address(x), words + 2 * i, 2);
      }
    });
  }
}

void WordLineBanked(Run& run, ChunkBytes& bytes, uint16_t y, uint32_t packets) {
  const uint32_t address = LineAddress(run, y);
  ShowBank(run, BankOf(address));
  const uint32_t offset = address & 0xFFFF;
  const bool one_bank = run.in_buffer ? offset + run.screen.BytesPerLine + 2 < ScreenWindow::kSize
                                      : LineInOneBank(run, address);
  if (one_bank)
    WordLineInWindow(run, bytes, uint16_t(offset), packets);
  else
    WordLineAcrossBanks(run, bytes, address, y, packets);
}

}  // namespace

void DecodeWordDelta(Run& run) {
  ChunkBytes bytes(run);
  const bool vesa = run.screen.UseVesa == 1;
  const int32_t line_count = int16_t(bytes.Word());
  uint16_t y = 0;
  int32_t decoded = 0;
  while (decoded < line_count && !bytes.PastWorkBound()) {
    const int32_t w = int16_t(bytes.Word());
    if (w < 0) {
      // VESA files use words below -1000 for other things than skips; the 320 x 200
      // screen takes every negative word as one.
      if (vesa && w < -1000) continue;
      y = uint16_t(y - w);
      continue;
    }
    if (vesa)
      WordLineBanked(run, bytes, y, uint32_t(w));
    else
      WordLineInWindow(run, bytes, uint16_t(uint16_t(run.screen.OriginY + y) * 320), uint32_t(w));
    ++y;
    ++decoded;
  }
  bytes.Commit();

  // Only the 320 x 200 decoder of the reader path goes on to its chunk's stated end, all
  // of the way, however far that is.
  ChunkReader& r = run.reader;
  if (!vesa && !run.in_buffer && r.ChunkConsumed < run.chunk.Size && !PastWorkBound(run))
    SkipBytes(run, uint32_t(run.chunk.Size) - uint32_t(r.ChunkConsumed));
}

}  // namespace flicrun
