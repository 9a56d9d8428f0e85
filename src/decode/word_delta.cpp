#include "decode/decode_detail.h"
#include "decode/dispatch.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace flicrun {
namespace {

using namespace decode_detail;

// A skip, a run byte and up to 127 words to copy.
constexpr uint32_t kMaxWordPacket = 2 + 2 * 127;
static_assert(kMaxWordPacket >= 2 + 16);
// Packets taken in place read the next packet's run byte with their own (below), so each
// needs the two bytes after the longest packet in the block too.
constexpr uint32_t kInPlacePacket = kMaxWordPacket + 2;

// A packet moves the column at most by its skip and its run, 255 + 2 x 128 bytes.
constexpr uint32_t kWindowStep = 255 + 2 * 128;
// ... and a packet that writes 16 bytes from its column on stays inside that step.
static_assert(255 + 16 <= kWindowStep);

// How a run of up to 16 bytes is written: merged into the 16 bytes at its place (any
// processor), or stored under a byte mask (AVX-512 BW), which reads nothing back. The
// merge's read of the window waits for the previous packet's 16-byte store whenever the
// two overlap, as they do for a packet or two in every ten of a busy picture. Longer runs
// are copied or filled in 16-byte moves (plain) or 32-byte ones (AVX2 and AVX-512) that
// meet at the run's end.
struct MergedRuns {
  static constexpr bool kMerges = true;  // whether lines of close runs are written otherwise
  static void Put(uint8_t* dst, Bytes16 run, uint32_t k, bool close) { MergeOrPut(dst, run, k, close); }
  static void Copy(uint8_t* dst, const uint8_t* src, uint32_t n) { CopyShort<kMaxWordPacket>(dst, src, n); }
  static void Fill(uint8_t* dst, const uint8_t* word, uint32_t n) { FillWordsShort(dst, word, n); }
};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FLICRUN_WORD_DELTA_SIMD 1
// AVX2 has no byte-masked store (its masked moves take 32-bit lanes): short runs are merged
// in one blend.
struct Avx2Runs {
  static constexpr bool kMerges = true;
  __attribute__((target("avx2"))) static void Put(uint8_t* dst, Bytes16 run, uint32_t k, bool close) {
    if (close) return PutHeadExactly(dst, run, k);  // see MergeOrPut
    __m128i r, m;
    std::memcpy(&r, &run, 16);
    std::memcpy(&m, kHeadMasks.m[k], 16);
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_blendv_epi8(old, r, m));
  }
  // n from 17 to 254 bytes.
  __attribute__((target("avx2"))) static void Copy(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (n <= 32) {
      MoveFixed<16>(dst, src), MoveFixed<16>(dst + n - 16, src + n - 16);
      return;
    }
    for (uint32_t at = 0; at + 32 < n; at += 32)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n - 32),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + n - 32)));
  }
  // n even, from 18 to 256 bytes: the word at `word` over and over.
  __attribute__((target("avx2"))) static void Fill(uint8_t* dst, const uint8_t* word, uint32_t n) {
    const __m256i w = _mm256_set1_epi16(int16_t(uint16_t(word[0] | word[1] << 8)));
    if (n <= 32) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(w));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), _mm256_castsi256_si128(w));
      return;
    }
    for (uint32_t at = 0; at + 32 < n; at += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at), w);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + n - 32), w);
  }
};
struct MaskedRuns : Avx2Runs {
  static constexpr bool kMerges = false;
  __attribute__((target("avx512f,avx512bw,avx512vl,bmi2"))) static void Put(uint8_t* dst, Bytes16 run, uint32_t k,
                                                                             bool) {
    __m128i r;
    std::memcpy(&r, &run, 16);
    _mm_mask_storeu_epi8(dst, __mmask16(_bzhi_u32(0xFFFF, k)), r);
  }
};
#endif

// Up to `count` packets (at least one) from p on, known to lie in the block, into the
// window at `memory` from offset `offset` on, while the place the next starts from lies
// before `limit`, a packet's step before the window's end. Each packet has kInPlacePacket
// bytes of the block from its start on and 16 bytes of the window from where it writes
// on, so runs of up to 16 bytes read and write 16. Returns the first byte after them;
// `count` is left at the packets not taken, `offset` after the last run.
//
// What bounds the speed is the chain from one packet's run byte to the next's: its place
// depends on the run. The next run byte is read from this packet's start and run, so that
// its address is formed in the load itself, with no add in between (a third shorter than
// moving the pointer on first); fills, rare in busy pictures, read it again from theirs.
template <class Runs, bool close>
__attribute__((always_inline)) inline const uint8_t* WordPackets(const uint8_t* p, uint32_t& count, uint8_t* memory,
                                                                 uint32_t& offset, const uint8_t* limit) {
  uint8_t* dst = memory + offset;
  intptr_t n = int8_t(p[1]);
  for (;;) {
    dst += p[0];
    if (n >= 0) [[likely]] {
      const intptr_t next = int8_t(p[3 + 2 * n]);
      if (n <= 8) [[likely]] {
        Bytes16 run;
        std::memcpy(&run, p + 2, 16);
        Runs::Put(dst, run, uint32_t(2 * n), close);
      } else {
        Runs::Copy(dst, p + 2, uint32_t(2 * n));
              }
      p += 2 + 2 * n;
      dst += 2 * n;
      n = next;
    } else {
      const uint32_t k = 2 * uint32_t(-n);
      if (k <= 16) {
        Runs::Put(dst, Bytes16(Words16{} + uint16_t(p[2] | p[3] << 8)), k, close);
      } else {
        Runs::Fill(dst, p + 2, k);
              }
      n = int8_t(p[5]);
      p += 4;
      dst += k;
    }
    if (--count == 0 || dst > limit) break;
  }
  offset = uint32_t(dst - memory);
  return p;
}

// The packets of a line that lies in one window: fills and copies straight into it, from
// a 16-bit offset on. As many packets at a time as can neither pass the end of the block
// nor the work bound are taken with no test between them, while they start a step before
// the window's end; the others one by one, through the reader where they have to be and
// wrapping in the window.
template <class Runs>
__attribute__((always_inline)) inline void WordLineInWindow(ScreenWindow& window, ChunkBytes& bytes, uint16_t base,
                                                            uint32_t packets, uint32_t line_bytes) {
  constexpr uint32_t kLast = ScreenWindow::kSize - kWindowStep;  // the last place a step fits from
  // See MergeOrPut; a form that merges nothing has one way for every line.
  const bool close = Runs::kMerges && CloseRuns(packets, line_bytes);
  uint32_t offset = base;  // base + the column, in the window
  while (packets > 0) {
    const uint32_t room = bytes.Room<kInPlacePacket>(packets);
    if (room > 0 && offset <= kLast) {
      uint32_t left = room;
      uint8_t* const memory = window.Base();
      bytes.MoveTo(close ? WordPackets<Runs, true>(bytes.Here(), left, memory, offset, memory + kLast)
                         : WordPackets<Runs, false>(bytes.Here(), left, memory, offset, memory + kLast));
      packets -= room - left;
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

template <class Runs>
__attribute__((always_inline)) inline void WordLineBanked(Run& run, ScreenWindow& window, ChunkBytes& bytes, uint16_t y,
                                                          uint32_t packets) {
  const uint32_t address = LineAddress(run, y);
  ShowBank(run, BankOf(address));
  const uint32_t offset = address & 0xFFFF;
  const bool one_bank = run.in_buffer ? offset + run.screen.BytesPerLine + 2 < ScreenWindow::kSize
                                      : LineInOneBank(run, address);
  if (one_bank)
    WordLineInWindow<Runs>(window, bytes, uint16_t(offset), packets, run.header.Width);
  else
    WordLineAcrossBanks(run, window, bytes, address, y, packets);
}

// The chunk's lines, each form with its own copy of the line loop: the lines of a busy
// picture are short, and a call for each line's packets cost a fifth of the time.
template <class Runs>
__attribute__((always_inline)) inline void WordDeltaLines(Run& run) {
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
      WordLineBanked<Runs>(run, window, bytes, y, uint32_t(w));
    else
      WordLineInWindow<Runs>(window, bytes, uint16_t(uint16_t(run.screen.OriginY + y) * 320), uint32_t(w),
                             run.header.Width);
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


void WordDeltaPlain(Run& run) { WordDeltaLines<MergedRuns>(run); }
#ifdef FLICRUN_WORD_DELTA_SIMD
__attribute__((target("avx2"))) void WordDeltaAvx2(Run& run) { WordDeltaLines<Avx2Runs>(run); }
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,bmi2"))) void WordDeltaAvx512(Run& run) {
  WordDeltaLines<MaskedRuns>(run);
}
#endif

}  // namespace

// The best form the processor has, or the lower one FLICRUN_SIMD asks for.
SimdForm WordDeltaForm() {
#ifdef FLICRUN_WORD_DELTA_SIMD
  static const SimdForm form = AskedSimdForm();
#else
  static const SimdForm form = SimdForm::kPlain;
#endif
  return form;
}

void DecodeWordDelta(Run& run) {
#ifdef FLICRUN_WORD_DELTA_SIMD
  switch (WordDeltaForm()) {
    case SimdForm::kAvx512: return WordDeltaAvx512(run);
    case SimdForm::kAvx2: return WordDeltaAvx2(run);
    case SimdForm::kPlain: break;
  }
#endif
  WordDeltaPlain(run);
}

}  // namespace flicrun
