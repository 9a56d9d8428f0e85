#include "decode/decode_detail.h"
#include "decode/dispatch.h"

namespace flicrun {
namespace {

using namespace decode_detail;

// A skip, a run byte and up to 127 words to copy.
constexpr uint32_t kMaxWordPacket = 2 + 2 * 127;
static_assert(kMaxWordPacket >= 2 + 16);

// A packet moves the column at most by its skip and its run, 255 + 2 x 128 bytes.
constexpr uint32_t kWindowStepShift = 9;
static_assert(255 + 2 * 128 <= 1u << kWindowStepShift);
// ... and a packet that writes 16 bytes from its column on stays inside that step.
static_assert(255 + 16 <= 1u << kWindowStepShift);

// The first k bytes (at most 16) of each 16-byte mask set: a run of up to 16 bytes is
// merged into the 16 bytes at its place with no branch on its length, which is as good as
// random in dense deltas and cost a misprediction in every other packet.
struct HeadMasks {
  alignas(16) uint8_t m[17][16];
  constexpr HeadMasks() : m{} {
    for (int k = 0; k <= 16; ++k)
      for (int i = 0; i < k; ++i) m[k][i] = 0xFF;
  }
};
constexpr HeadMasks kHeadMasks;

// dst's 16 bytes with the first k (at most 16) taken from `run`; the others written back
// as they were.
inline void MergeHead(uint8_t* dst, Bytes16 run, uint32_t k) {
  Bytes16 old;
  std::memcpy(&old, dst, 16);
  Bytes16 m;
  std::memcpy(&m, kHeadMasks.m[k], 16);
  const Bytes16 merged = (run & m) | (old & ~m);
  std::memcpy(dst, &merged, 16);
}

// `count` packets from p on, known to lie in the block, into the window at `memory` from
// offset `offset` on, known not to reach the window's end: no test between them. Each
// packet has kMaxWordPacket bytes of the block from its start on and 16 bytes of the
// window from where it writes on, so runs of up to 16 bytes read and write 16.
// Returns the first byte after them; `offset` is left after the last run.
const uint8_t* WordPacketsInPlace(const uint8_t* p, uint32_t count, uint8_t* memory, uint32_t& offset) {
  uint32_t o = offset;
  for (; count > 0; --count) {
    o += p[0];
    const int32_t n = int8_t(p[1]);
    if (n < 0) {
      const uint32_t k = 2 * uint32_t(-n);
      if (k <= 16) {
        const Words16 pattern = Words16{} + uint16_t(p[2] | p[3] << 8);
        MergeHead(memory + o, Bytes16(pattern), k);
      } else {
        FillWordsShort(memory + o, p + 2, k);
      }
      p += 4;
      o += k;
    } else {
      const uint32_t k = 2 * uint32_t(n);
      if (k <= 16) {
        Bytes16 run;
        std::memcpy(&run, p + 2, 16);
        MergeHead(memory + o, run, k);
      } else {
        CopyShort<kMaxWordPacket>(memory + o, p + 2, k);
      }
      p += 2 + k;
      o += k;
    }
  }
  offset = o;
  return p;
}

// The packets of a line that lies in one window: fills and copies straight into it, from
// a 16-bit offset on. As many packets at a time as can neither pass the end of the block
// nor the work bound nor reach the window's end are taken with no test between them; the
// others one by one, through the reader where they have to be and wrapping in the window.
void WordLineInWindow(ScreenWindow& window, ChunkBytes& bytes, uint16_t base, uint32_t packets) {
  uint32_t offset = base;  // base + the column, in the window
  while (packets > 0) {
    const uint32_t room = std::min(
        {packets, bytes.Room<kMaxWordPacket>(), (ScreenWindow::kSize - offset) >> kWindowStepShift});
    if (room > 0) {
      bytes.MoveTo(WordPacketsInPlace(bytes.Here(), room, window.Base(), offset));
      packets -= room;
      continue;
    }
    if (bytes.PastWorkBound()) return;
    bytes.Packet(kMaxWordPacket, [&](auto& in) {
      offset = uint16_t(offset + in.Byte());
      int32_t n = int8_t(in.Byte());
      if (n < 0) {
        uint16_t word = in.Word();
        window.FillWords(uint16_t(offset), word, uint32_t(-n));
        offset = uint16_t(offset + 2 * -n);
      } else {
        uint8_t scratch[2 * 127];
        uint32_t k = 2 * uint32_t(n);
        window.Copy(uint16_t(offset), in.Take(k, scratch), k);
        offset = uint16_t(offset + k);
      }
    });
    --packets;
  }
}

// The packets of a line that crosses a bank boundary: every word at its own address, in
// the bank that address names (byte by byte when the word itself is split). A run whose
// words lie at consecutive addresses in one bank is written there whole.
void WordLineAcrossBanks(Run& run, ScreenWindow& window, ChunkBytes& bytes, uint32_t line_address,
                         uint16_t y, uint32_t packets) {
  // The in-buffer path runs the address on from the line's start; the reader path works
  // each word's address out from its column and line. They differ only far right of any
  // picture, where the column no longer fits 16 bits.
  const bool running = run.in_buffer;
  const uint32_t origin_x = run.screen.OriginX;
  auto address = [&](uint16_t x) {
    return running ? line_address + x : ScreenAddress(run, x, y);
  };
  // The window bytes for the k bytes (k > 0) from column x on, their bank shown, when
  // neither the column nor the address passes a 64 KiB boundary on the way; else nullptr.
  auto stretch = [&](uint16_t x, uint32_t k) -> uint8_t* {
    if (uint32_t(x) + origin_x + k > ScreenWindow::kSize) return nullptr;
    const uint32_t a = address(x);
    if ((a & 0xFFFF) + k > ScreenWindow::kSize) return nullptr;
    ShowBank(run, BankOf(a));
    return window.Base() + (a & 0xFFFF);
  };
  uint16_t x = 0;
  for (; packets > 0 && !bytes.PastWorkBound(); --packets) {
    bytes.Packet(kMaxWordPacket, [&](auto& in) {
      x = uint16_t(x + in.Byte());
      int32_t n = int8_t(in.Byte());
      if (n < 0) {
        uint16_t word = in.Word();
        const uint8_t pair[2] = {uint8_t(word), uint8_t(word >> 8)};
        if (uint8_t* dst = stretch(x, 2 * uint32_t(-n))) {
          FillWordsShort(dst, pair, 2 * uint32_t(-n));
          x = uint16_t(x + 2 * -n);
          return;
        }
        for (int32_t i = 0; i < -n; ++i, x = uint16_t(x + 2)) PutBanked(run, address(x), pair, 2);
      } else {
        uint8_t scratch[2 * 127];
        const uint8_t* words = in.Take(2 * uint32_t(n), scratch);
        if (n == 0) return;
        if (uint8_t* dst = stretch(x, 2 * uint32_t(n))) {
          CopyShort<kMaxWordPacket>(dst, words, 2 * uint32_t(n));
          x = uint16_t(x + 2 * n);
          return;
        }
        for (int32_t i = 0; i < n; ++i, x = uint16_t(x + 2))
          PutBanked(run, address(x), words + 2 * i, 2);
      }
    });
  }
}

void WordLineBanked(Run& run, ScreenWindow& window, ChunkBytes& bytes, uint16_t y, uint32_t packets) {
  const uint32_t address = LineAddress(run, y);
  ShowBank(run, BankOf(address));
  const uint32_t offset = address & 0xFFFF;
  const bool one_bank = run.in_buffer ? offset + run.screen.BytesPerLine + 2 < ScreenWindow::kSize
                                      : LineInOneBank(run, address);
  if (one_bank)
    WordLineInWindow(window, bytes, uint16_t(offset), packets);
  else
    WordLineAcrossBanks(run, window, bytes, address, y, packets);
}

}  // namespace

void DecodeWordDelta(Run& run) {
  ChunkBytes bytes(run);
  ScreenWindow& window = run.platform.video.Window();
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
      WordLineBanked(run, window, bytes, y, uint32_t(w));
    else
      WordLineInWindow(window, bytes, uint16_t(uint16_t(run.screen.OriginY + y) * 320), uint32_t(w));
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
