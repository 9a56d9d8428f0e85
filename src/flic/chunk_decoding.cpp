// The chunk decoders. Copies and fills of a few bytes are most of the packets of busy
// pictures: they are done in fixed-size pieces and merged 16-byte runs, without a call.
#include "flic/chunk_decoding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "flic/format.h"
#include "platform/merge16.h"

namespace flicrun::encode::decoding {

namespace {

using flic::Widen6;

std::string Hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, unsigned(v));
  return text;
}

// Copies and fills of a few bytes are most of the packets of busy pictures: done here in
// fixed-size pieces (which the compiler turns into single moves), without a call; the two
// pieces of a size class overlap as the length needs.
template <size_t N>
inline void Move(uint8_t* to, const uint8_t* from) {
  std::memcpy(to, from, N);
}

// Up to 384 bytes (the longest packet, 127 pixels of 3 bytes) go in 16-byte moves: the
// compiler makes a copy of a length it knows to be over 128 a string move, whose start-up
// costs more than the whole copy at these lengths.
inline void CopyBytes(uint8_t* to, const uint8_t* from, uint32_t n) {
  if (n > 384) {
    std::memcpy(to, from, n);
  } else if (n > 32) {
    for (uint32_t at = 0; at + 32 < n; at += 32) Move<16>(to + at, from + at), Move<16>(to + at + 16, from + at + 16);
    Move<16>(to + n - 32, from + n - 32), Move<16>(to + n - 16, from + n - 16);
  } else if (n > 16) {
    Move<16>(to, from), Move<16>(to + n - 16, from + n - 16);
  } else if (n >= 8) {
    Move<8>(to, from), Move<8>(to + n - 8, from + n - 8);
  } else if (n >= 4) {
    Move<4>(to, from), Move<4>(to + n - 4, from + n - 4);
  } else if (n >= 2) {
    Move<2>(to, from), Move<2>(to + n - 2, from + n - 2);
  } else if (n == 1) {
    *to = *from;
  }
}

// n bytes of one value; like CopyBytes, in pieces up to 384 bytes rather than by the
// string store the compiler would make of a fill it knows to be long.
inline void FillBytes(uint8_t* to, uint8_t value, uint32_t n) {
  if (n > 384) {
    std::memset(to, value, n);
    return;
  }
  uint8_t pattern[16];
  std::memset(pattern, value, 16);
  if (n >= 16) {
    for (uint32_t at = 0; at + 16 < n; at += 16) Move<16>(to + at, pattern);
    Move<16>(to + n - 16, pattern);
  } else if (n >= 8) {
    Move<8>(to, pattern), Move<8>(to + n - 8, pattern);
  } else if (n >= 4) {
    Move<4>(to, pattern), Move<4>(to + n - 4, pattern);
  } else if (n >= 2) {
    Move<2>(to, pattern), Move<2>(to + n - 2, pattern);
  } else if (n == 1) {
    *to = value;
  }
}

// `bytes` bytes of a repeated two-byte pair, from its first byte on (an odd count ends
// with the pair's first byte).
inline void FillPairs(uint8_t* to, const uint8_t* pair, uint32_t bytes) {
  uint8_t pattern[16];
  for (int i = 0; i < 16; i += 2) pattern[i] = pair[0], pattern[i + 1] = pair[1];
  if (bytes >= 16) {
    uint32_t at = 0;
    for (; at + 16 <= bytes; at += 16) Move<16>(to + at, pattern);
    // The rest from an even offset, so that the pair keeps its phase.
    if (at < bytes) {
      const uint32_t last = (bytes - 16) & ~1u;
      Move<16>(to + last, pattern);
      if ((bytes & 1) != 0) to[bytes - 1] = pair[0];
    }
    return;
  }
  uint32_t at = 0;
  if (bytes - at >= 8) Move<8>(to + at, pattern), at += 8;
  if (bytes - at >= 4) Move<4>(to + at, pattern), at += 4;
  if (bytes - at >= 2) Move<2>(to + at, pattern), at += 2;
  if (at < bytes) to[at] = pair[0];
}

// `bytes` bytes of a repeated unit of `size` bytes (1, 2 or 3), from its first byte on.
inline void FillUnits(uint8_t* to, const uint8_t* unit, uint32_t size, uint32_t bytes) {
  switch (size) {
    case 1: FillBytes(to, unit[0], bytes); return;
    case 2: FillPairs(to, unit, bytes); return;
    default: {
      uint32_t at = 0;
      for (; at + 3 <= bytes; at += 3) Move<3>(to + at, unit);
      for (uint32_t k = 0; at < bytes; ++at, ++k) to[at] = unit[k];
      return;
    }
  }
}

// 16 bytes of a repeated unit of one, two or three bytes, from its first byte on.
template <uint32_t kUnit>
inline Bytes16 Pattern(const uint8_t* unit) {
  if constexpr (kUnit == 3) {
    // Two 8-byte halves of the unit repeated; the second starts at its third byte
    // (8 = 2 x 3 + 2).
    const uint64_t v = unit[0] | unit[1] << 8 | uint32_t(unit[2]) << 16;
    const uint64_t rotated = v >> 16 | (v & 0xFFFF) << 8;
    const uint64_t halves[2] = {v | v << 24 | v << 48, rotated | rotated << 24 | rotated << 48};
    Bytes16 pattern;
    std::memcpy(&pattern, halves, 16);
    return pattern;
  } else if constexpr (kUnit == 2) {
    uint16_t pair;
    std::memcpy(&pair, unit, 2);
    return Bytes16(Words16{} + pair);
  } else {
    return Bytes16{} + unit[0];
  }
}

}  // namespace

void Canvas::Copy(uint32_t x, uint32_t y, const uint8_t* from, uint32_t n) const {
  if (y >= height || x >= width) return;
  n = std::min(n, width - x);
  CopyBytes(Line(y) + size_t(x) * size, from, n * size);
}

void Canvas::Fill(uint32_t x, uint32_t y, const uint8_t* pixel, uint32_t n) const {
  if (y >= height || x >= width) return;
  n = std::min(n, width - x);
  FillUnits(Line(y) + size_t(x) * size, pixel, size, n * size);
}

namespace {
const char* const kShort = "its data ends before its lines do";
}  // namespace

// Colours (4: 8-bit components; 11: 6-bit, widened as a DAC shows them). Packets past
// colour 255 are read and dropped.
Outcome DecodeColours(Cursor& in, Palette& palette, bool six_bit) {
  Outcome out;
  uint16_t packets = in.Word();
  uint32_t index = 0;
  for (uint32_t p = 0; p < packets && !in.Short(); ++p) {
    index += in.Byte();
    uint32_t count = in.Byte();
    if (count == 0) count = 256;
    const uint8_t* rgb = in.Take(size_t(count) * 3);
    if (!rgb) break;
    for (uint32_t i = 0; i < count && index < 256; ++i, ++index)
      for (int c = 0; c < 3; ++c)
        palette[3 * index + c] = six_bit ? Widen6(rgb[3 * i + c]) : rgb[3 * i + c];
  }
  if (in.Short()) out.damage = "its colour packets end before their count does";
  return out;
}

// The packets of one line of a word delta, types 7 and 27 alike: a skip of kSkip bytes
// a step, then a signed count n: n >= 0 copies n units of kUnit bytes, n < 0 repeats one
// unit -n times. Type 7 skips bytes and moves words; type 27 skips and moves pixels.
// Writes are cut at the line's end (`line_bytes`); `line` is null for a line below the
// picture, whose packets are only read.
namespace {

template <uint32_t kSkip, uint32_t kUnit>
struct DeltaLine {
  uint8_t* line;
  uint32_t line_bytes;

  // The bytes a packet's data takes, from its head (skip and count).
  uint32_t DataBytes(const uint8_t* head) const {
    const int n = int8_t(head[1]);
    return n >= 0 ? uint32_t(n) * kUnit : kUnit;
  }
  // One packet at x; x moves past it.
  void Apply(const uint8_t* head, const uint8_t* data, uint32_t& x) const {
    x += head[0] * kSkip;
    const int n = int8_t(head[1]);
    const uint32_t bytes = uint32_t(n < 0 ? -n : n) * kUnit;
    if (line && x < line_bytes) {
      const uint32_t room = std::min(bytes, line_bytes - x);
      if (n >= 0)
        CopyBytes(line + x, data, room);
      else
        FillUnits(line + x, data, kUnit, room);
    }
    x += bytes;
  }
  // `count` packets known to lie in the chunk, no test between them. Returns the byte
  // after them.
  // Here 16 bytes can be loaded from any packet's data (the chunk holds the most every
  // later packet can take), and a run of at most 16 bytes that ends inside the line merged
  // in place (the picture has 16 bytes of slack after it): one test of the packet's end
  // against the line's, the others, cut at the line's end, go through Apply().
  const uint8_t* Packets(const uint8_t* p, uint32_t count, uint32_t& x) const {
    if (!line) {
      for (; count > 0; --count) p += 2 + DataBytes(p);
      return p;
    }
    for (; count > 0; --count) {
      const uint32_t at = x + p[0] * kSkip;
      const int n = int8_t(p[1]);
      if (n >= 0) {
        const uint32_t bytes = uint32_t(n) * kUnit;
        if (bytes <= 16 && at + bytes <= line_bytes) {
          Bytes16 run;
          std::memcpy(&run, p + 2, 16);
          MergeHead(line + at, run, bytes);
          x = at + bytes;
          p += 2 + bytes;
          continue;
        }
      } else {
        const uint32_t bytes = uint32_t(-n) * kUnit;
        if (bytes <= 16 && at + bytes <= line_bytes) {
          MergeHead(line + at, Pattern<kUnit>(p + 2), bytes);
          x = at + bytes;
          p += 2 + kUnit;
          continue;
        }
      }
      Apply(p, p + 2, x);
      p += 2 + DataBytes(p);
    }
    return p;
  }
  // The same where the chunk may end first; false then.
  bool PacketsChecked(Cursor& in, uint32_t count, uint32_t& x) const {
    for (; count > 0; --count) {
      const uint8_t* head = in.Take(2);
      if (!head) return false;
      const uint8_t* data = in.Take(DataBytes(head));
      if (!data) return false;
      Apply(head, data, x);
    }
    return true;
  }
  // `count` packets from the cursor: as many at a time as the chunk holds the most they
  // can take of (2 + 128 units each) with no test between them, the last few one by one.
  bool Decode(Cursor& in, uint32_t count) const {
    constexpr uint32_t kMostPacket = 2 + 128 * kUnit;
    uint32_t x = 0;
    while (count > 0) {
      const size_t room = in.Remaining() / kMostPacket;
      if (room == 0) return PacketsChecked(in, count, x);
      const uint32_t take = uint32_t(std::min<size_t>(count, room));
      in.MoveTo(Packets(in.Here(), take, x));
      count -= take;
    }
    return true;
  }
};

}  // namespace

// Line delta (12): first line, line count, then per line a packet count and packets of a
// skip byte and a signed count (n > 0 copies n bytes, n < 0 repeats one byte -n times):
// the packets of a direct-colour word delta of one-byte pixels.
Outcome DecodeLineDelta(Cursor& in, const Canvas& c) {
  Outcome out;
  uint32_t y = in.Word();
  const uint32_t lines = in.Word();
  for (uint32_t k = 0; k < lines && !in.Short(); ++k, ++y) {
    const uint32_t packets = in.Byte();
    if (in.Short()) break;
    if (!DeltaLine<1, 1>{y < c.height ? c.Line(y) : nullptr, c.width}.Decode(in, packets)) break;
  }
  if (in.Short()) out.damage = kShort;
  return out;
}

// Word delta (7). Line words by their top two bits: 00 the line's packet count, 11 a skip
// of that many lines, 10 the value of the line's last pixel (odd widths, where the words
// cannot reach it), set once the line's packets are done.
Outcome DecodeWordDelta(Cursor& in, const Canvas& c) {
  Outcome out;
  uint32_t lines = in.Word();
  uint32_t y = 0;
  int last_pixel = -1;
  for (uint32_t decoded = 0; decoded < lines && !in.Short();) {
    uint16_t w = in.Word();
    switch (w & 0xC000) {
      case 0xC000:
        y += 0x10000u - w;
        continue;
      case 0x8000:
        last_pixel = w & 0xFF;
        out.last_pixel = true;
        continue;
      case 0x4000:
        out.damage = "it holds a line word of an undefined kind (" + Hex(w, 4) + ")";
        return out;
      default:
        break;
    }
    const DeltaLine<1, 2> line{y < c.height ? c.Line(y) : nullptr, c.width};
    if (!line.Decode(in, w)) break;
    if (last_pixel >= 0 && y < c.height) c.Line(y)[c.width - 1] = uint8_t(last_pixel);
    last_pixel = -1;
    ++y;
    ++decoded;
  }
  if (in.Short()) out.damage = kShort;
  return out;
}

// The packets of a line of one-byte pixels from x on, while the line is not full and the
// chunk holds the most a packet takes (a count byte and 128 literal bytes), with no test of
// the chunk between them: runs of at most 16 bytes that end inside the line are merged in
// place (16 bytes can be loaded from any packet's data, and the picture has 16 bytes of
// slack), the others are cut at the line's end. Returns the packets taken.
static uint32_t IndexedRunPackets(Cursor& in, uint8_t* line, uint32_t width, uint32_t& x) {
  constexpr size_t kMostPacket = 1 + 128;
  const uint8_t* p = in.Here();
  const uint8_t* const end = p + in.Remaining();
  uint32_t packets = 0;
  for (; x < width && size_t(end - p) >= kMostPacket; ++packets) {
    const int n = int8_t(p[0]);
    if (n > 0) {
      const uint32_t k = uint32_t(n);
      if (k <= 16 && x + k <= width)
        MergeHead(line + x, Pattern<1>(p + 1), k);
      else
        FillBytes(line + x, p[1], std::min(k, width - x));
      x += k;
      p += 2;
    } else {
      const uint32_t k = uint32_t(-n);  // 0 for an empty packet
      if (k <= 16 && x + k <= width) {
        Bytes16 run;
        std::memcpy(&run, p + 1, 16);
        MergeHead(line + x, run, k);
      } else {
        CopyBytes(line + x, p + 1, std::min(k, width - x));
      }
      x += k;
      p += 1 + k;
    }
  }
  in.MoveTo(p);
  return packets;
}

// Byte runs (15, and 25 with pixels of `c.size` bytes): each line is decoded until the
// picture's width is filled. The count byte in front of each line is not trusted (wide
// pictures overflow it); it is only compared with the packets the line took.
Outcome DecodeByteRun(Cursor& in, const Canvas& c) {
  Outcome out;
  for (uint32_t y = 0; y < c.height && !in.Short(); ++y) {
    uint32_t stated = in.Byte();
    uint32_t packets = 0;
    uint32_t x = 0;
    if (c.size == 1) packets = IndexedRunPackets(in, c.Line(y), c.width, x);
    for (; x < c.width && !in.Short(); ++packets) {
      int n = int8_t(in.Byte());
      if (n > 0) {
        const uint8_t* pixel = in.Take(c.size);
        if (!pixel) break;
        c.Fill(x, y, pixel, uint32_t(n));
        x += uint32_t(n);
      } else if (n < 0) {
        const uint8_t* from = in.Take(size_t(-n) * c.size);
        if (!from) break;
        c.Copy(x, y, from, uint32_t(-n));
        x += uint32_t(-n);
      }
    }
    if (stated != packets) out.count_mismatch = true;
  }
  if (in.Short()) out.damage = kShort;
  return out;
}

// Literal pictures (16, and 26 in direct colour): width x height pixels.
Outcome DecodeCopy(Cursor& in, const Canvas& c) {
  Outcome out;
  for (uint32_t y = 0; y < c.height; ++y) {
    const uint8_t* from = in.Take(size_t(c.width) * c.size);
    if (!from) {
      out.damage = "it holds fewer bytes than the picture";
      break;
    }
    c.Copy(0, y, from, c.width);
  }
  return out;
}

// Direct-colour word delta (27): line words as in type 7 (a word of the last-pixel kind
// means nothing for whole pixels and is passed over); packets of a skip in pixels and a
// signed count (c >= 0 copies c pixels, c < 0 repeats one pixel -c times).
Outcome DecodeDirectWordDelta(Cursor& in, const Canvas& c) {
  Outcome out;
  uint32_t lines = in.Word();
  uint32_t y = 0;
  for (uint32_t decoded = 0; decoded < lines && !in.Short();) {
    uint16_t w = in.Word();
    if ((w & 0xC000) == 0xC000) {
      y += 0x10000u - w;
      continue;
    }
    if (w & 0x8000) continue;
    if (w & 0x4000) {
      out.damage = "it holds a line word of an undefined kind (" + Hex(w, 4) + ")";
      return out;
    }
    uint8_t* const to = y < c.height ? c.Line(y) : nullptr;
    const bool whole = c.size == 1   ? DeltaLine<1, 1>{to, c.width}.Decode(in, w)
                       : c.size == 2 ? DeltaLine<2, 2>{to, c.width * 2}.Decode(in, w)
                                     : DeltaLine<3, 3>{to, c.width * 3}.Decode(in, w);
    if (!whole) break;
    ++y;
    ++decoded;
  }
  if (in.Short()) out.damage = kShort;
  return out;
}

}  // namespace flicrun::encode::decoding
