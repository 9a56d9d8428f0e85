// Encoders from pictures. Each one emits only what the player's decoders walk by: packet
// counts (never the picture width) bound every line, so a line must fit the format's
// count byte or word; when the compact packing would need too many packets a line falls
// back to plain copies.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "flic/coding.h"
#include "flic/chunks.h"
#include "flic/error.h"

namespace flicrun::encode {
namespace {

void Require(bool ok, const char* what) {
  if (!ok) throw flic::Error(std::string("flic writer: ") + what);
}

void RequireSize(std::span<const uint8_t> data, size_t needed) {
  Require(data.size() >= needed, "picture buffer shorter than the picture");
}

void RequirePixelSize(int pixel_size) {
  Require(pixel_size == 2 || pixel_size == 3, "direct-colour pixels are 2 or 3 bytes");
}

void Append(std::vector<uint8_t>& out, const uint8_t* bytes, size_t count) {
  out.insert(out.end(), bytes, bytes + count);
}

// ---- byte runs (15, 25) ----

// One line of `count` units of `unit` bytes: repeats of one unit (n > 0) and literal
// stretches (n < 0); min_repeat 0 makes literals only. Returns the packet count written, or -1 when it would exceed 255
// (nothing is appended then).
int RunLinePackets(const uint8_t* row, int count, int unit, int min_repeat,
                   std::vector<uint8_t>& out) {
  // The packets go straight after a count byte that is filled in at the end.
  const size_t start = out.size();
  out.push_back(0);
  std::vector<uint8_t>& line = out;
  int packets = 0;
  int literal_start = 0;
  auto flush_literal = [&](int end) {
    while (literal_start < end) {
      int n = std::min(128, end - literal_start);
      line.push_back(static_cast<uint8_t>(-n));
      Append(line, row + static_cast<size_t>(literal_start) * unit,
             static_cast<size_t>(n) * unit);
      literal_start += n;
      ++packets;
    }
  };
  int i = 0;
  while (i < count) {
    int run = 1;
    while (i + run < count && run < 127 &&
           SameBytes(row + static_cast<size_t>(i + run) * unit, row + static_cast<size_t>(i) * unit, unit))
      ++run;
    // With no literal pending, even a pair is cheaper as a repeat.
    if (min_repeat > 0 && (run >= min_repeat || (run >= 2 && literal_start == i))) {
      flush_literal(i);
      line.push_back(static_cast<uint8_t>(run));
      Append(line, row + static_cast<size_t>(i) * unit, static_cast<size_t>(unit));
      ++packets;
      i += run;
      literal_start = i;
    } else {
      i += run;
    }
  }
  flush_literal(count);
  if (packets > 255) {
    out.resize(start);
    return -1;
  }
  out[start] = static_cast<uint8_t>(packets);
  return packets;
}

void EncodeRunLine(const uint8_t* row, int count, int unit, int min_repeat,
             std::vector<uint8_t>& out) {
  if (RunLinePackets(row, count, unit, min_repeat, out) >= 0) return;
  // Literal stretches only: the fewest packets a line can take.
  Require(RunLinePackets(row, count, unit, 0, out) >= 0,
          "line too wide for 255 byte-run packets");
}

// ---- delta segments ----

struct Segment {
  int begin, end;  // units [begin, end) that are written
};

// Stretches of units that differ, joined across gaps of at most `max_gap` units (cheaper
// to copy than to start another packet).
std::vector<Segment> ChangedSegments(const uint8_t* prev, const uint8_t* cur, int count,
                                     int unit, int max_gap) {
  std::vector<Segment> segments;
  int i = 0;
  while (i < count) {
    if (SameBytes(prev + static_cast<size_t>(i) * unit, cur + static_cast<size_t>(i) * unit, unit)) {
      ++i;
      continue;
    }
    int begin = i;
    int end = i + 1;
    for (int j = end; j < count; ++j) {
      if (!SameBytes(prev + static_cast<size_t>(j) * unit, cur + static_cast<size_t>(j) * unit, unit)) {
        end = j + 1;
      } else if (j - end >= max_gap) {
        break;
      }
    }
    if (!segments.empty() && begin - segments.back().end <= max_gap) {
      segments.back().end = end;
    } else {
      segments.push_back({begin, end});
    }
    i = end;
  }
  return segments;
}

// A delta packet stream: a skip byte, a run byte and data. Skips beyond 255 are spent on
// packets with run byte 0, which write nothing in every delta format.
class DeltaPackets {
 public:
  void MoveTo(int column) {
    while (column - column_ > 255) {
      Emit(255, 0, nullptr, 0);
      column_ += 255;
    }
    pending_skip_ = column - column_;
    column_ = column;
  }
  // n and its data; `units` is how far the column moves.
  void Packet(int8_t n, const uint8_t* data, size_t bytes, int units) {
    Emit(static_cast<uint8_t>(pending_skip_), n, data, bytes);
    pending_skip_ = 0;
    column_ += units;
  }
  int count() const { return count_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void Emit(uint8_t skip, int8_t n, const uint8_t* data, size_t size) {
    bytes_.push_back(skip);
    bytes_.push_back(static_cast<uint8_t>(n));
    if (size) Append(bytes_, data, size);
    ++count_;
  }
  int column_ = 0;
  int pending_skip_ = 0;
  int count_ = 0;
  std::vector<uint8_t> bytes_;
};

// Units of `segment` as copies (n > 0, at most 127 units) and repeats of one unit (n < 0,
// at most 128 units, for runs of min_repeat or more): the packets of types 12 and 27.
void SegmentPackets(DeltaPackets& packets, const uint8_t* row, Segment segment, int unit,
                    int min_repeat) {
  packets.MoveTo(segment.begin);
  int copy_start = segment.begin;
  auto flush_copy = [&](int end) {
    while (copy_start < end) {
      int n = std::min(127, end - copy_start);
      packets.Packet(static_cast<int8_t>(n),
                     row + static_cast<size_t>(copy_start) * unit,
                     static_cast<size_t>(n) * unit, n);
      copy_start += n;
    }
  };
  int i = segment.begin;
  while (i < segment.end) {
    int run = 1;
    while (i + run < segment.end && run < 128 &&
           SameBytes(row + static_cast<size_t>(i + run) * unit, row + static_cast<size_t>(i) * unit, unit))
      ++run;
    if (run >= min_repeat) {
      flush_copy(i);
      packets.Packet(static_cast<int8_t>(-run),
                     row + static_cast<size_t>(i) * unit, static_cast<size_t>(unit), run);
      i += run;
      copy_start = i;
    } else {
      i += run;
    }
  }
  flush_copy(segment.end);
}

// Plain copies from the first changed unit to the last: the fewest packets for a line.
DeltaPackets CopyPackets(const uint8_t* row, const std::vector<Segment>& segments, int unit) {
  DeltaPackets packets;
  if (!segments.empty()) {
    Segment all{segments.front().begin, segments.back().end};
    SegmentPackets(packets, row, all, unit, 129);
  }
  return packets;
}

// Pixels of a delta line as 2-byte words at any byte column: the words of the packets
// are cut out of this row, which carries one byte more than the picture line so that the
// one-pixel-wide picture has a second byte for its words.
std::vector<uint8_t> PaddedRow(const uint8_t* row, int width) {
  std::vector<uint8_t> padded(row, row + width);
  padded.push_back(0);
  return padded;
}

// Word-delta packets of one 8-bit line, in bytes at any column, words of two pixels.
DeltaPackets WordLinePackets(const uint8_t* prev, const uint8_t* cur, int width) {
  std::vector<Segment> segments = ChangedSegments(prev, cur, width, 1, 3);
  // Every write is whole words: an odd stretch takes one more pixel of the current picture
  // (right, or left at the right edge). Stretches lie at least 4 bytes apart, so the
  // widened ones still do not meet.
  for (Segment& s : segments) {
    if ((s.end - s.begin) % 2 == 0) continue;
    if (s.end < width) {
      ++s.end;
    } else if (s.begin > 0) {
      --s.begin;
    } else {
      ++s.end;  // one pixel wide: the word's second byte lies right of the picture
    }
  }
  std::vector<uint8_t> row = PaddedRow(cur, width);
  DeltaPackets packets;
  for (const Segment& s : segments) {
    packets.MoveTo(s.begin);
    // Word units of this stretch: repeats of one word, copies of words.
    const uint8_t* base = row.data() + s.begin;
    int words = (s.end - s.begin) / 2;
    int copy_start = 0;
    auto flush_copy = [&](int end) {
      while (copy_start < end) {
        int n = std::min(127, end - copy_start);
        packets.Packet(static_cast<int8_t>(n), base + 2 * copy_start, 2 * static_cast<size_t>(n),
                       2 * n);
        copy_start += n;
      }
    };
    int k = 0;
    while (k < words) {
      int run = 1;
      while (k + run < words && run < 128 && SameBytes(base + 2 * (k + run), base + 2 * k, 2))
        ++run;
      if (run >= 3) {
        flush_copy(k);
        packets.Packet(static_cast<int8_t>(-run), base + 2 * k, 2, 2 * run);
        k += run;
        copy_start = k;
      } else {
        k += run;
      }
    }
    flush_copy(words);
  }
  return packets;
}

// Line words and packets shared by the word deltas (7, 27).
template <typename LinePackets>
Chunk WordDeltaChunk(uint16_t type, uint16_t height, size_t row_bytes,
                     std::span<const uint8_t> previous, std::span<const uint8_t> current,
                     LinePackets line_packets) {
  std::vector<uint8_t> body;
  int lines = 0;
  int pending_skip = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* prev = previous.data() + static_cast<size_t>(y) * row_bytes;
    const uint8_t* cur = current.data() + static_cast<size_t>(y) * row_bytes;
    if (std::memcmp(prev, cur, row_bytes) == 0) {
      ++pending_skip;
      continue;
    }
    DeltaPackets packets = line_packets(prev, cur);
    Require(packets.count() <= 32767, "line needs more than 32767 delta packets");
    PutLineSkips(body, pending_skip);
    pending_skip = 0;
    PutWord(body, static_cast<uint16_t>(packets.count()));
    body.insert(body.end(), packets.bytes().begin(), packets.bytes().end());
    ++lines;
  }
  Require(lines <= 32767, "more changed lines than the signed line count holds");
  Chunk chunk{type, {}};
  PutWord(chunk.payload, static_cast<uint16_t>(lines));
  chunk.payload.insert(chunk.payload.end(), body.begin(), body.end());
  return chunk;
}

std::array<uint8_t, 768> DacValues(const Palette& palette) {
  std::array<uint8_t, 768> dac{};
  for (size_t i = 0; i < dac.size(); ++i) dac[i] = palette[i] >> 2;
  return dac;
}

// What a palette chunk of this type carries for one component.
uint8_t Stored(uint16_t type, uint8_t component) {
  return type == kPalette64 ? static_cast<uint8_t>(component >> 2) : component;
}

void RequirePaletteType(uint16_t type) {
  Require(type == kPalette256 || type == kPalette64, "palette chunks are type 4 or 11");
}

}  // namespace

Chunk EncodePalette(uint16_t type, const Palette& palette) {
  RequirePaletteType(type);
  PalettePacket all{0, 0, {}};
  for (uint8_t c : palette) all.rgb.push_back(Stored(type, c));
  return {type, PalettePayload(std::span<const PalettePacket>(&all, 1))};
}

std::optional<Chunk> EncodePaletteDelta(uint16_t type, const Palette& previous,
                                        const Palette& current) {
  RequirePaletteType(type);
  // Colours are compared as the DAC holds them: a change below its 6 bits shows nothing.
  std::array<uint8_t, 768> before = DacValues(previous), after = DacValues(current);
  auto changed = [&](int colour) {
    return std::memcmp(&before[3 * colour], &after[3 * colour], 3) != 0;
  };
  std::vector<PalettePacket> packets;
  int position = 0;
  int colour = 0;
  while (colour < 256) {
    if (!changed(colour)) {
      ++colour;
      continue;
    }
    int end = colour;
    while (end < 256 && changed(end)) ++end;
    PalettePacket packet{static_cast<uint8_t>(colour - position),
                         static_cast<uint8_t>(end - colour), {}};  // 256 wraps to 0
    for (int i = 3 * colour; i < 3 * end; ++i) packet.rgb.push_back(Stored(type, current[i]));
    packets.push_back(std::move(packet));
    position = end;
    colour = end;
  }
  if (packets.empty()) return std::nullopt;
  return Chunk{type, PalettePayload(packets)};
}

Chunk EncodeByteRun(std::span<const uint8_t> pixels, uint16_t row_bytes, uint16_t height) {
  RequireSize(pixels, static_cast<size_t>(row_bytes) * height);
  Chunk chunk{kByteRun, {}};
  for (int y = 0; y < height; ++y)
    EncodeRunLine(pixels.data() + static_cast<size_t>(y) * row_bytes, row_bytes, 1, 3, chunk.payload);
  return chunk;
}

Chunk EncodeDirectByteRun(std::span<const uint8_t> pixels, uint16_t width, uint16_t height,
                          int pixel_size) {
  RequirePixelSize(pixel_size);
  size_t row_bytes = static_cast<size_t>(width) * pixel_size;
  RequireSize(pixels, row_bytes * height);
  Chunk chunk{kDirectByteRun, {}};
  for (int y = 0; y < height; ++y)
    EncodeRunLine(pixels.data() + y * row_bytes, width, pixel_size, 2, chunk.payload);
  return chunk;
}

Chunk EncodeLineDelta(std::span<const uint8_t> previous, std::span<const uint8_t> current,
                      uint16_t row_bytes, uint16_t height) {
  size_t size = static_cast<size_t>(row_bytes) * height;
  RequireSize(previous, size);
  RequireSize(current, size);
  int first = -1, last = -1;
  for (int y = 0; y < height; ++y) {
    size_t at = static_cast<size_t>(y) * row_bytes;
    if (std::memcmp(previous.data() + at, current.data() + at, row_bytes) != 0) {
      if (first < 0) first = y;
      last = y;
    }
  }
  Chunk chunk{kLineDelta, {}};
  if (first < 0) {
    PutWord(chunk.payload, 0);
    PutWord(chunk.payload, 0);
    return chunk;
  }
  PutWord(chunk.payload, static_cast<uint16_t>(first));
  PutWord(chunk.payload, static_cast<uint16_t>(last - first + 1));
  for (int y = first; y <= last; ++y) {
    const uint8_t* prev = previous.data() + static_cast<size_t>(y) * row_bytes;
    const uint8_t* cur = current.data() + static_cast<size_t>(y) * row_bytes;
    std::vector<Segment> segments = ChangedSegments(prev, cur, row_bytes, 1, 2);
    DeltaPackets packets;
    for (const Segment& s : segments) SegmentPackets(packets, cur, s, 1, 4);
    if (packets.count() > 255) packets = CopyPackets(cur, segments, 1);
    Require(packets.count() <= 255, "line too wide for 255 line-delta packets");
    chunk.payload.push_back(static_cast<uint8_t>(packets.count()));
    chunk.payload.insert(chunk.payload.end(), packets.bytes().begin(), packets.bytes().end());
  }
  return chunk;
}

Chunk EncodeWordDelta(std::span<const uint8_t> previous, std::span<const uint8_t> current,
                      uint16_t width, uint16_t height) {
  size_t size = static_cast<size_t>(width) * height;
  RequireSize(previous, size);
  RequireSize(current, size);
  return WordDeltaChunk(kWordDelta, height, width, previous, current,
                        [width](const uint8_t* prev, const uint8_t* cur) {
                          return WordLinePackets(prev, cur, width);
                        });
}

Chunk EncodeDirectWordDelta(std::span<const uint8_t> previous,
                            std::span<const uint8_t> current, uint16_t width,
                            uint16_t height, int pixel_size) {
  RequirePixelSize(pixel_size);
  size_t row_bytes = static_cast<size_t>(width) * pixel_size;
  RequireSize(previous, row_bytes * height);
  RequireSize(current, row_bytes * height);
  return WordDeltaChunk(kDirectWordDelta, height, row_bytes, previous, current,
                        [width, pixel_size](const uint8_t* prev, const uint8_t* cur) {
                          std::vector<Segment> segments =
                              ChangedSegments(prev, cur, width, pixel_size, 0);
                          DeltaPackets packets;
                          for (const Segment& s : segments)
                            SegmentPackets(packets, cur, s, pixel_size, 3);
                          return packets;
                        });
}

Chunk EncodeLiteral(std::span<const uint8_t> pixels) {
  return {kLiteral, LiteralPayload(pixels)};
}

std::vector<uint8_t> PackOneBit(std::span<const uint8_t> pixels, uint16_t width,
                                uint16_t height) {
  RequireSize(pixels, static_cast<size_t>(width) * height);
  size_t row_bytes = RowBytes(width, 1);
  std::vector<uint8_t> packed(row_bytes * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (pixels[static_cast<size_t>(y) * width + x])
        packed[y * row_bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return packed;
}

uint32_t RowBytes(uint16_t width, uint16_t depth) {
  switch (depth) {
    case 1: return (width + 7u) / 8u;
    case 15:
    case 16: return 2u * width;
    case 24: return 3u * width;
    default: return width;
  }
}

Animation AnimationFromPictures(const PictureSequence& sequence) {
  const auto& pictures = sequence.pictures;
  Require(!pictures.empty(), "an animation needs at least one picture");
  Require(pictures.size() < 65535, "too many pictures for the frame count");
  uint32_t row_bytes = RowBytes(sequence.width, sequence.depth);
  Require(row_bytes <= 65535, "picture too wide");
  size_t picture_bytes = static_cast<size_t>(row_bytes) * sequence.height;
  for (const auto& picture : pictures)
    Require(picture.size() == picture_bytes, "picture size does not match the dimensions");

  const uint16_t depth = sequence.depth;
  const bool direct = depth == 15 || depth == 16 || depth == 24;
  const int pixel_size = depth == 24 ? 3 : 2;
  const auto& palettes = sequence.palettes;
  Require(palettes.size() <= 1 || palettes.size() == pictures.size(),
          "give no palette, one, or one per picture");
  const uint16_t palette_type = sequence.fli ? kPalette64 : kPalette256;
  auto palette_of = [&](size_t i) -> const Palette& {
    return palettes[palettes.size() == 1 ? 0 : i];
  };

  auto delta = [&](size_t from, size_t to) {
    const auto& prev = pictures[from];
    const auto& cur = pictures[to];
    if (direct)
      return EncodeDirectWordDelta(prev, cur, sequence.width, sequence.height, pixel_size);
    if (depth == 1 || sequence.fli)
      return EncodeLineDelta(prev, cur, static_cast<uint16_t>(row_bytes), sequence.height);
    return EncodeWordDelta(prev, cur, sequence.width, sequence.height);
  };
  auto delta_frame = [&](size_t from, size_t to) {
    Frame frame;
    if (!direct && !palettes.empty()) {
      if (auto change = EncodePaletteDelta(palette_type, palette_of(from), palette_of(to)))
        frame.chunks.push_back(std::move(*change));
    }
    frame.chunks.push_back(delta(from, to));
    return frame;
  };

  Animation animation;
  // The player takes a depth-15 header for hi-colour only under magic 0.
  animation.magic = sequence.fli ? kFliMagic : depth == 15 ? 0 : kFlcMagic;
  animation.width = sequence.width;
  animation.height = sequence.height;
  animation.depth = depth;
  animation.speed = sequence.speed;

  Frame first;
  if (!direct && !palettes.empty()) first.chunks.push_back(EncodePalette(palette_type, palette_of(0)));
  first.chunks.push_back(direct ? EncodeDirectByteRun(pictures[0], sequence.width,
                                                      sequence.height, pixel_size)
                                : EncodeByteRun(pictures[0], static_cast<uint16_t>(row_bytes),
                                                sequence.height));
  animation.frames.push_back(std::move(first));
  for (size_t i = 1; i < pictures.size(); ++i) animation.frames.push_back(delta_frame(i - 1, i));
  animation.frames.push_back(delta_frame(pictures.size() - 1, 0));
  return animation;
}

}  // namespace flicrun::encode
