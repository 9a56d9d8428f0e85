// The flic reader. A file is read in two walks over its record chain: the constructor
// walks the record headers alone (a few bytes a frame) to learn how many frames the chain
// holds and where it breaks, so that the ring frame can be told apart before any picture
// is decoded; Next() then walks the chain again and decodes one frame at a time into the
// one picture it keeps. Every decoder reads through a Cursor bounded by its chunk and
// writes through clipped spans of the picture, so no size, count or position in the file
// can move either outside its buffer.
#include "flic/reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/merge16.h"

namespace flicrun::encode {

namespace {

constexpr uint32_t kHeaderSize = 128;

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Long(const uint8_t* p) { return uint32_t(Word(p)) | uint32_t(Word(p + 2)) << 16; }

bool IsFrameMagic(uint16_t type) { return type == kFrameMagic || type == kNoDelayFrameMagic; }

std::string Hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, unsigned(v));
  return text;
}

using flic::Widen6;
uint8_t Widen5(uint32_t v) { return uint8_t(v << 3 | v >> 2); }

// Bytes of one chunk, read front to back. A read past the end yields zeros and marks the
// cursor short; decoders test Short() once per line or packet and stop.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes)
      : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  uint8_t Byte() {
    if (at_ == end_) {
      short_ = true;
      return 0;
    }
    return *at_++;
  }
  uint16_t Word() {
    const uint8_t* p = Take(2);
    return p ? encode::Word(p) : 0;
  }
  // The next n bytes, or nullptr (and short) when the chunk holds fewer.
  const uint8_t* Take(size_t n) {
    if (size_t(end_ - at_) < n) {
      short_ = true;
      at_ = end_;
      return nullptr;
    }
    const uint8_t* p = at_;
    at_ += n;
    return p;
  }
  bool Short() const { return short_; }
  size_t Remaining() const { return size_t(end_ - at_); }
  const uint8_t* Here() const { return at_; }
  void MoveTo(const uint8_t* p) { at_ = p; }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  bool short_ = false;
};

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

// The picture as the decoders write it: pixels of `size` bytes, every write clipped to
// the picture's lines.
struct Canvas {
  uint8_t* data;
  uint32_t width;
  uint32_t height;
  uint32_t size;  // bytes a pixel
  uint8_t* Line(uint32_t y) const { return data + size_t(y) * width * size; }
  // Copies n pixels from `from` to (x, y), as far as they fall inside the picture.
  void Copy(uint32_t x, uint32_t y, const uint8_t* from, uint32_t n) const {
    if (y >= height || x >= width) return;
    n = std::min(n, width - x);
    CopyBytes(Line(y) + size_t(x) * size, from, n * size);
  }
  // Writes one pixel n times from (x, y), as far as they fall inside the picture.
  void Fill(uint32_t x, uint32_t y, const uint8_t* pixel, uint32_t n) const {
    if (y >= height || x >= width) return;
    n = std::min(n, width - x);
    FillUnits(Line(y) + size_t(x) * size, pixel, size, n * size);
  }
};

// What a chunk decoder found: nothing, or why its data does not hold its picture.
struct Outcome {
  std::string damage;
  bool last_pixel = false;       // a word delta set a line's last pixel by its own word
  bool count_mismatch = false;   // a byte run's count byte is not the packets of its line
};

const char* kShort = "its data ends before its lines do";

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
uint32_t IndexedRunPackets(Cursor& in, uint8_t* line, uint32_t width, uint32_t& x) {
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

}  // namespace

FlicReader::FlicReader(std::span<const uint8_t> file, const FlicReadLimits& limits)
    : file_(file) {
  if (file.size() < kHeaderSize)
    throw FlicReadError("it is too short for a flic header (" + std::to_string(file.size()) +
                        " bytes)");
  const uint8_t* h = file.data();
  FlicLayout& l = layout_;
  l.magic = Word(h + 4);
  l.fli = l.magic == kFliMagic;
  // 0xAF12 is the FLC of 256 colours, 0xAF44 the same layout for other depths; some
  // writers leave the type word 0 under an otherwise FLC header.
  if (!l.fli && l.magic != kFlcMagic && l.magic != 0xAF44 && l.magic != 0)
    throw FlicReadError("it is no flic (type word " + Hex(l.magic, 4) + ")");
  l.frame_count = Word(h + 6);
  l.width = Word(h + 8);
  l.height = Word(h + 10);
  l.declared_depth = Word(h + 12);
  switch (l.declared_depth) {
    case 0: case 8: l.depth = 8; l.pixel_size = 1; break;
    case 15: case 16: l.depth = l.declared_depth; l.pixel_size = 2; break;
    case 24: l.depth = 24; l.pixel_size = 3; break;
    default:
      throw FlicReadError("its depth of " + std::to_string(l.declared_depth) +
                          " bits is none of the format's (8, 15, 16, 24)");
  }
  if (l.width == 0 || l.height == 0)
    throw FlicReadError("its picture is empty (" + std::to_string(l.width) + " x " +
                        std::to_string(l.height) + ")");
  if (l.width > limits.max_width || l.height > limits.max_height)
    throw FlicReadError("its picture of " + std::to_string(l.width) + " x " +
                        std::to_string(l.height) + " is larger than " +
                        std::to_string(limits.max_width) + " x " +
                        std::to_string(limits.max_height));
  if (l.fli) {
    l.speed = Word(h + 16);
    l.delay_ms = flic::FliSpeedMs(l.speed);
  } else {
    l.speed = Long(h + 16);
    l.delay_ms = l.speed;
  }
  // FLI frames follow the header; an FLC says where its first frame lies, and when it
  // does not, the chain from the header's end on passes over any prefix record.
  uint32_t first = l.fli ? kHeaderSize : Long(h + 80);
  if (first == 0) first = kHeaderSize;
  if (first < kHeaderSize || first > file.size())
    throw FlicReadError("its first frame offset (" + std::to_string(first) + ") lies " +
                        (first < kHeaderSize ? "inside its header" : "past its end"));
  l.first_frame = first;

  // The first walk: record headers only.
  position_ = first;
  Record r;
  bool damaged = false;
  while (NextRecord(r, damaged)) {
    if (IsFrameMagic(r.type)) {
      if (++l.records > limits.max_frames + 1)
        throw FlicReadError("it holds more than " + std::to_string(limits.max_frames) +
                            " frames");
    } else {
      ++l.other_records;
    }
  }
  l.ring_by_count = l.frame_count >= 1 && l.records == uint32_t(l.frame_count) + 1;
  l.expected_pictures = l.ring_by_count ? l.frame_count : l.records;
  if (l.expected_pictures > limits.max_frames)
    throw FlicReadError("it holds more than " + std::to_string(limits.max_frames) + " frames");
  position_ = first;

  picture_.assign(size_t(l.width) * l.height * size_t(l.pixel_size) + kPictureSlack, 0);
}

// The record at position_, when there is one. The chain ends cleanly at the end of the
// file, at the end the header's size states, or with fewer bytes left than a record header
// (padding); a record whose size cannot hold its header or runs past the file's end is
// damage, named in layout_.chain_damage.
bool FlicReader::NextRecord(Record& out, bool& damaged) {
  const uint32_t end = uint32_t(file_.size());
  const uint32_t stated_end = Long(file_.data());
  if (position_ >= end || position_ == stated_end || end - position_ < 6) return false;
  const uint8_t* p = file_.data() + position_;
  out.offset = position_;
  out.size = Long(p);
  out.type = Word(p + 4);
  const bool frame = IsFrameMagic(out.type);
  const uint32_t least = frame ? 16 : 6;
  const uint32_t left = end - position_;
  std::string why;
  if (out.size < least)
    why = "states a size of " + std::to_string(out.size) + " bytes, too small for its header";
  else if (out.size > left)
    why = "states " + std::to_string(out.size) + " bytes, but the file holds only " +
          std::to_string(left) + " from there on";
  out.cut = frame && out.size > left && left >= least;
  if (!why.empty()) {
    damaged = !out.cut;
    if (layout_.chain_damage.empty()) {
      // Frames are numbered from 0, as the player's messages number them.
      layout_.chain_damage = (IsFrameMagic(out.type)
                                  ? "frame " + std::to_string(layout_.records)
                                  : std::string("the record")) +
                             " at offset " + std::to_string(position_) + " " + why;
    }
    if (!out.cut) return false;
    out.missing = out.size - left;
    out.size = left;
  }
  position_ += out.size;
  return true;
}

bool FlicReader::Fail(const std::string& why) {
  warning_ = why;
  done_ = true;
  return false;
}

bool FlicReader::Next() {
  if (done_) return false;
  for (;;) {
    Record r;
    bool damaged = false;
    if (!NextRecord(r, damaged)) {
      done_ = true;
      if (damaged) warning_ = layout_.chain_damage;
      return false;
    }
    if (!IsFrameMagic(r.type)) continue;
    ++frame_records_read_;
    if (layout_.ring_by_count && frame_records_read_ > layout_.frame_count) {
      ring_seen_ = true;
      done_ = true;
      return false;
    }
    if (!DecodeFrameRecord(r)) {
      // In a frame cut short the cut is the damage to name.
      if (r.cut) warning_ = layout_.chain_damage;
      return false;
    }
    const bool last = frame_records_read_ == layout_.records && layout_.chain_damage.empty();
    // A chain that is not the count's frames and one more may still end in a ring frame
    // (the count is wrong, or a frame has been replaced by another record): a last frame
    // that brings back the first picture.
    if (!layout_.ring_by_count && last && held_first_ && picture_ == first_picture_ &&
        (layout_.depth != 8 || palette_ == first_palette_)) {
      ring_seen_ = true;
      done_ = true;
      return false;
    }
    if (!held_first_) {
      first_picture_ = picture_;
      first_palette_ = palette_;
      held_first_ = true;
    }
    frame_ = ++handed_out_;
    delay_ms_ = r.type == kNoDelayFrameMagic ? 0 : layout_.delay_ms;
    if (r.cut) {
      // Its chunks were whole in what the file holds; the chain ends with it. One byte
      // short is the pad byte some writers count and never write: no damage.
      if (r.missing > 1) warning_ = layout_.chain_damage + "; its chunks are whole";
      done_ = true;
    }
    return true;
  }
}

bool FlicReader::DecodeFrameRecord(const Record& record) {
  const uint8_t* f = file_.data() + record.offset;
  const uint32_t frame_number = frame_records_read_ - 1;  // from 0, as the player counts
  const uint16_t chunks = Word(f + 6);
  uint32_t at = 16;
  const Canvas canvas{picture_.data(), layout_.width, layout_.height,
                      uint32_t(layout_.pixel_size)};
  const bool indexed = layout_.depth == 8;
  bool last_pixel = false, count_mismatch = false;
  changed_ = false;
  // A count larger than the chunks the frame holds is passed over, as is padding after
  // the chunks: the frame's size alone says where the next frame lies.
  uint32_t c = 1;
  for (; c <= chunks && record.size - at >= 6; ++c) {
    const uint32_t size = Long(f + at);
    const uint16_t type = Word(f + at + 4);
    auto damage = [&](const std::string& why) {
      return Fail("frame " + std::to_string(frame_number) + " (offset " +
                  std::to_string(record.offset) + "), chunk " + std::to_string(c) +
                  " of type " + std::to_string(type) + ": " + why);
    };
    if (size < 6) return damage("its size of " + std::to_string(size) + " is too small for its header");
    // Some writers state a chunk one byte (a pad) past its frame's end: its data is what
    // the frame holds.
    const uint32_t held = std::min(size, record.size - at);
    Cursor in(std::span<const uint8_t>(f + at + 6, held - 6));
    Outcome out;
    switch (type) {
      case kPalette256: out = DecodeColours(in, palette_, false); break;
      case kPalette64: out = DecodeColours(in, palette_, true); break;
      case kBlack: std::fill(picture_.begin(), picture_.end(), uint8_t(0)); break;
      case kLiteral:
      case 26: out = DecodeCopy(in, canvas); break;
      case kDirectByteRun: out = DecodeByteRun(in, canvas); break;
      case kDirectWordDelta: out = DecodeDirectWordDelta(in, canvas); break;
      case kLineDelta:
      case kWordDelta:
      case kByteRun:
        if (!indexed)
          return damage("it is a 256-colour chunk, in a picture of " +
                        std::to_string(layout_.declared_depth) + "-bit pixels");
        out = type == kLineDelta ? DecodeLineDelta(in, canvas)
              : type == kWordDelta ? DecodeWordDelta(in, canvas)
                                   : DecodeByteRun(in, canvas);
        break;
      default:
        // Postage stamps (18), labels (30) and types this reader does not know carry
        // nothing the picture shows.
        if (std::find(skipped_types_.begin(), skipped_types_.end(), type) == skipped_types_.end())
          skipped_types_.push_back(type);
        at += held;
        continue;
    }
    // A chunk that draws or loads colours, even one that turns out to change nothing.
    changed_ = true;
    rgb_current_ = false;
    if (!out.damage.empty()) return damage(out.damage);
    last_pixel |= out.last_pixel;
    count_mismatch |= out.count_mismatch;
    at += held;
  }
  // Where the file ends inside a frame, chunks it counts but does not hold are lost.
  if (record.cut && c <= chunks) return false;
  last_pixel_frames_ += last_pixel;
  byte_run_count_frames_ += count_mismatch;
  return true;
}

std::span<const uint8_t> FlicReader::Rgb() {
  const size_t bytes = size_t(layout_.width) * layout_.height * 3;
  if (rgb_current_ && rgb_.size() == bytes) return rgb_;
  rgb_current_ = true;
  rgb_.resize(bytes);
  RgbInto(rgb_.data());
  return rgb_;
}

void FlicReader::RgbInto(uint8_t* out) const {
  const size_t pixels = size_t(layout_.width) * layout_.height;
  const uint8_t* from = picture_.data();
  uint8_t* to = out;
  switch (layout_.pixel_size) {
    case 1:
      for (size_t i = 0; i < pixels; ++i, to += 3) std::memcpy(to, &palette_[3 * size_t(from[i])], 3);
      break;
    case 2:
      for (size_t i = 0; i < pixels; ++i, from += 2, to += 3) {
        uint32_t w = Word(from);
        to[0] = Widen5(w >> 10 & 31);
        to[1] = Widen5(w >> 5 & 31);
        to[2] = Widen5(w & 31);
      }
      break;
    default:
      for (size_t i = 0; i < pixels; ++i, from += 3, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
      break;
  }
}

}  // namespace flicrun::encode
