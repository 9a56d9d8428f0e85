#include "support/seed_corpus.h"

#include <algorithm>
#include <utility>

#include "flic/raw_chunks.h"

namespace flicrun::robust {
namespace {

namespace enc = flicrun::encode;

// A picture with long runs (bands), short literal stretches (a checkered corner) and a
// square that moves with `step`, so that byte runs, deltas and palettes all have work.
std::vector<uint8_t> Picture(uint16_t width, uint16_t height, uint16_t depth, int step) {
  uint32_t row = enc::RowBytes(width, depth);
  std::vector<uint8_t> out(size_t(row) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < row; ++x) {
      uint8_t v = uint8_t((y / 5) * 17 + (x / 12) * 3);
      if (x < row / 4 && y < height / 3u) v = uint8_t((x ^ y) * 29 + step);
      uint32_t sx = (step * 7u) % std::max<uint32_t>(1, row), sy = (step * 3u) % std::max<uint32_t>(1, height);
      if (x >= sx && x < sx + row / 6 + 1 && y >= sy && y < sy + height / 5u + 1) v = uint8_t(200 + step);
      out[size_t(y) * row + x] = v;
    }
  }
  return out;
}

enc::Palette Colours(int shift) {
  enc::Palette p{};
  for (int i = 0; i < 256; ++i) {
    p[3 * i] = uint8_t(i + shift);
    p[3 * i + 1] = uint8_t(255 - i);
    p[3 * i + 2] = uint8_t(i * 5 + shift);
  }
  return p;
}

enc::Animation Sequence(uint16_t width, uint16_t height, uint16_t depth, bool fli, int count,
                        bool palette_per_picture = false) {
  enc::PictureSequence s;
  s.width = width;
  s.height = height;
  s.depth = depth;
  s.fli = fli;
  s.speed = fli ? 5 : 40;
  for (int i = 0; i < count; ++i) {
    s.pictures.push_back(Picture(width, height, depth, i));
    if (depth == 1 || depth == 8) {
      if (palette_per_picture || i == 0) s.palettes.push_back(Colours(i * 9));
    }
  }
  return enc::AnimationFromPictures(s);
}

// Frames built chunk by chunk: every chunk type the player passes over or copies, and
// the sloppy sizes that real files have.
enc::Animation Literals(uint16_t width, uint16_t height, uint16_t depth) {
  enc::Animation a;
  a.width = width;
  a.height = height;
  a.depth = depth;
  a.speed = 20;
  auto first = Picture(width, height, depth, 0);
  auto second = Picture(width, height, depth, 3);
  enc::Frame f1;
  if (depth == 8) f1.chunks.push_back(enc::EncodePalette(enc::kPalette256, Colours(0)));
  f1.chunks.push_back(enc::EncodeLiteral(first));
  f1.chunks.push_back(enc::FillerChunk(enc::kStamp, 40));
  enc::Frame f2;
  f2.magic = enc::kNoDelayFrameMagic;
  f2.chunks.push_back(enc::FillerChunk(enc::kLabel, 7));
  f2.chunks.push_back(enc::EncodeLiteral(second));
  f2.chunks.back().size_adjust = 1;  // stated one byte beyond its data, as some writers do
  f2.trailing = {0, 0, 0};
  enc::Frame ring;
  ring.chunks.push_back(enc::EncodeLiteral(first));
  a.frames = {f1, f2, ring};
  return a;
}

enc::Animation Palettes() {
  enc::Animation a;
  a.width = 32;
  a.height = 8;
  std::vector<uint8_t> all(768);
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i);
  std::vector<enc::PalettePacket> whole = {{0, 0, all}};
  std::vector<uint8_t> some(3 * 5, 40);
  std::vector<enc::PalettePacket> parts = {{3, 5, some}, {10, 1, {63, 0, 63}}, {200, 5, some}};
  enc::Frame f1;
  f1.chunks.push_back({enc::kPalette256, enc::PalettePayload(whole)});
  f1.chunks.push_back(enc::EncodeByteRun(Picture(32, 8, 8, 0), 32, 8));
  enc::Frame f2;
  f2.chunks.push_back({enc::kPalette64, enc::PalettePayload(parts)});
  f2.chunks.push_back({enc::kPalette256, enc::PalettePayload(parts)});
  enc::Frame ring;
  ring.chunks.push_back({enc::kPalette256, enc::PalettePayload(whole)});
  a.frames = {f1, f2, ring};
  return a;
}

// Explicit packets at the edges of their counts: runs of 127 and -128, packet counts of
// 0 and 255, word-delta line skips and the last-byte opcode words, pixel runs of both signs.
enc::Animation Packets(uint16_t depth) {
  enc::Animation a;
  a.width = depth == 8 ? 300 : 40;
  a.height = 12;
  a.depth = depth;
  if (depth == 15) a.magic = 0;
  const int px = depth == 8 ? 1 : depth == 24 ? 3 : 2;
  std::vector<uint8_t> pixel(px, 0x5A), pixels(size_t(px) * 128, 0x33);
  std::vector<enc::RunLine> run_lines;
  for (int y = 0; y < 12; ++y) {
    enc::RunLine line;
    line.packets = {{127, pixel}, {-128, pixels}, {1, pixel}, {-1, pixel}};
    if (y == 5) line.packet_count = 0;
    run_lines.push_back(line);
  }
  enc::Frame f1;
  if (depth == 8) {
    f1.chunks.push_back(enc::EncodePalette(enc::kPalette256, Colours(1)));
    f1.chunks.push_back({enc::kByteRun, enc::ByteRunPayload(run_lines)});
  } else {
    f1.chunks.push_back({enc::kDirectByteRun, enc::DirectByteRunPayload(run_lines)});
  }
  std::vector<enc::WordLine> word_lines;
  std::vector<uint8_t> words(size_t(px == 1 ? 2 : px) * 4, 0x77);
  word_lines.push_back({{-3}, {{4, 4, words}, {0, -2, std::vector<uint8_t>(px == 1 ? 2 : px, 9)}}});
  word_lines.push_back({{}, {{250, 1, std::vector<uint8_t>(px == 1 ? 2 : px, 1)}}});
  word_lines.push_back({{-1}, {}, int16_t(0)});
  word_lines.push_back({{int16_t(0x8000 | 0x42)}, {{0, 1, std::vector<uint8_t>(px == 1 ? 2 : px, 2)}}});
  enc::Frame f2;
  if (depth == 8) {
    f2.chunks.push_back({enc::kWordDelta, enc::WordDeltaPayload(word_lines)});
  } else {
    f2.chunks.push_back({enc::kDirectWordDelta, enc::DirectWordDeltaPayload(word_lines)});
  }
  enc::Frame ring;
  ring.chunks = f1.chunks;
  a.frames = {f1, f2, ring};
  return a;
}

enc::Animation LineDeltas(uint16_t depth) {
  enc::Animation a;
  a.magic = enc::kFliMagic;
  a.width = depth == 1 ? 64 : 320;
  a.height = 200;
  a.depth = depth;
  a.speed = 3;
  std::vector<enc::DeltaLine> lines(3);
  lines[0].packets = {{0, 5, {1, 2, 3, 4, 5}}, {250, -128, {7}}, {3, 1, {9}}};
  lines[1].packet_count = 0;
  lines[2].packets = {{255, -1, {4}}, {255, 127, std::vector<uint8_t>(127, 6)}};
  enc::Frame f1;
  f1.chunks.push_back(enc::EncodePalette(enc::kPalette64, Colours(2)));
  f1.chunks.push_back(enc::EncodeByteRun(Picture(a.width, 20, depth, 1), uint16_t(enc::RowBytes(a.width, depth)), 20));
  enc::Frame f2;
  f2.chunks.push_back({enc::kLineDelta, enc::LineDeltaPayload(190, lines)});
  enc::Frame ring;
  ring.chunks.push_back({enc::kLineDelta, enc::LineDeltaPayload(0, lines, uint16_t(1))});
  a.frames = {f1, f2, ring};
  return a;
}

// Headers at the edges of the first-frame rule, and frames the player must refuse.
std::vector<Seed> Oddities() {
  std::vector<Seed> out;
  {
    enc::Animation a = Sequence(16, 16, 8, true, 2);
    a.first_frame_offset = 4000;  // an FLI ignores it
    out.push_back({"fli-first-frame-offset", enc::Write(a)});
  }
  {
    enc::Animation a = Sequence(16, 16, 8, false, 2);
    a.magic = 0;
    a.first_frame_offset = 0;  // magic 0: the first frame follows the header
    out.push_back({"magic-zero", enc::Write(a)});
  }
  {
    enc::Animation a = Sequence(16, 16, 8, false, 2);
    a.gap = std::vector<uint8_t>(72, 0xEE);  // an FLC with bytes between header and frames
    out.push_back({"flc-gap", enc::Write(a)});
  }
  {
    enc::Animation a = Sequence(16, 16, 8, false, 3);
    a.frames[1].magic = 0x1234;
    out.push_back({"bad-frame-magic", enc::Write(a), false});
  }
  {
    enc::Animation a = Sequence(16, 16, 8, false, 2);
    a.frames[0].chunks.push_back({enc::kBlack, {}});
    out.push_back({"black-chunk", enc::Write(a), false});
  }
  {
    // Frames of a bare header: the first, and the one that every later pass consists of.
    enc::Animation a;
    a.width = 16;
    a.height = 16;
    a.frames = {enc::Frame{}, enc::Frame{}};
    a.frame_count = 0;
    out.push_back({"empty-frames", enc::Write(a)});
  }
  {
    enc::Animation a = Sequence(40, 20, 8, false, 3);
    a.frames[1].chunk_count = uint16_t(0xFFFF);  // taken as -1: no chunk, the rest skipped
    out.push_back({"negative-chunk-count", enc::Write(a)});
  }
  {
    enc::Animation a = Sequence(24, 24, 8, false, 2);
    a.width = 2000;  // no mode fits
    out.push_back({"too-wide", enc::Write(a), false});
  }
  {
    enc::Animation a = Sequence(24, 24, 16, false, 2);
    a.width = 1000;
    out.push_back({"hicolor-too-wide", enc::Write(a), false});
  }
  return out;
}

}  // namespace

std::vector<Seed> AnimationSeeds() {
  std::vector<Seed> out;
  auto add = [&](std::string name, const enc::Animation& a) { out.push_back({std::move(name), enc::Write(a)}); };
  // 8-bit on each kind of screen.
  add("fli-320x200", Sequence(64, 48, 8, true, 4, true));
  add("flc-320x200", Sequence(80, 50, 8, false, 4, true));
  add("flc-640x480", Sequence(330, 100, 8, false, 3));
  add("flc-800x600", Sequence(700, 12, 8, false, 2));
  add("flc-1024x768", Sequence(900, 8, 8, false, 2));
  // One bit a pixel, in mode 0Dh and mode 11h.
  add("onebit-320x200", Sequence(96, 40, 1, false, 3));
  add("onebit-640x480", Sequence(400, 60, 1, false, 3));
  // Direct colour.
  add("hicolor16-640x480", Sequence(48, 30, 16, false, 3));
  {
    enc::Animation a = Sequence(48, 30, 15, false, 3);
    a.magic = 0;  // 15 bits are taken only from a header of magic 0
    add("hicolor15-640x480", a);
  }
  add("hicolor16-800x600", Sequence(700, 6, 16, false, 2));
  add("truecolor-320x200", Sequence(40, 30, 24, false, 3));
  add("truecolor-640x480", Sequence(330, 20, 24, false, 2));
  // Literal, stamp and label chunks, sloppy sizes, a no-wait frame.
  add("literal-320x200", Literals(64, 40, 8));
  add("literal-640x480", Literals(330, 12, 8));
  // Not silent on every card: where only 32-bit modes exist, a literal line is read in
  // 4-byte pixels, as the literal chunk always takes the screen's pixel size.
  out.push_back({"literal-truecolor", enc::Write(Literals(40, 20, 24)), false});
  add("literal-hicolor", Literals(40, 20, 16));
  add("literal-onebit", Literals(64, 20, 1));
  add("palettes", Palettes());
  // Packets at the edges of their counts.
  add("packets-8bit-vesa", Packets(8));
  add("packets-hicolor", Packets(16));
  add("packets-hicolor15", Packets(15));
  add("packets-truecolor", Packets(24));
  add("line-deltas", LineDeltas(8));
  add("line-deltas-onebit", LineDeltas(1));
  // Frames larger than one block of the reader, so that refills and the cache's block
  // boundaries fall inside frames and inside frame headers.
  add("blocks-320x200", Literals(320, 160, 8));
  for (Seed& s : Oddities()) out.push_back(std::move(s));
  return out;
}

namespace {

uint32_t Long(const std::vector<uint8_t>& b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t Word(const std::vector<uint8_t>& b, size_t at) {
  if (at + 2 > b.size()) return 0;
  return uint16_t(b[at] | b[at + 1] << 8);
}

// Request codes of the reader target.
enum : uint8_t { kSkip = 3, kNextFrame = 8, kChunkHeader = 9, kReadBlock = 2, kReadWord = 1, kReadByte = 0 };

}  // namespace

std::vector<uint8_t> ReaderInput(const std::vector<uint8_t>& animation, uint8_t flags) {
  std::vector<uint8_t> in = {flags, 0, uint8_t(animation.size()), uint8_t(animation.size() >> 8),
                             uint8_t(animation.size() >> 16)};
  in.insert(in.end(), animation.begin(), animation.end());
  auto word = [&](uint32_t v) {
    in.push_back(uint8_t(v));
    in.push_back(uint8_t(v >> 8));
  };
  uint16_t magic = Word(animation, 4);
  uint16_t frame_count = Word(animation, 6);
  uint32_t first = magic == 0xAF11 ? 128 : Long(animation, 80);
  if (magic == 0 && first == 0) first = 128;
  // One pass and the first frames of the next, as the player walks them.
  std::vector<size_t> starts;
  size_t at = first;
  for (uint32_t i = 0; i <= frame_count && at + 16 <= animation.size() && i < 64; ++i) {
    starts.push_back(at);
    int32_t size = int32_t(Long(animation, at));
    if (size < 16) break;
    at += size_t(size);
  }
  std::vector<size_t> order = starts;
  for (size_t i = 1; i < starts.size() && i < 3; ++i) order.push_back(starts[i]);
  for (size_t n = 0; n < order.size(); ++n) {
    size_t frame = order[n];
    if (n > 0) in.push_back(kNextFrame);
    uint16_t chunks = Word(animation, frame + 6);
    size_t c = frame + 16;
    for (uint16_t k = 0; k < chunks && k < 32 && c + 6 <= animation.size(); ++k) {
      int32_t size = int32_t(Long(animation, c));
      in.push_back(kChunkHeader);
      if (size < 6) break;
      uint32_t payload = uint32_t(size - 6);
      // A decoder's first reads, then a skip over the rest of the payload.
      if (payload >= 4) {
        in.push_back(kReadWord);
        in.push_back(kReadByte);
        in.push_back(kReadBlock);
        word(1);
        payload -= 4;
      }
      while (payload > 0) {
        uint32_t step = std::min<uint32_t>(payload, 0xFFFF);
        in.push_back(kSkip);
        word(step);
        payload -= step;
      }
      c += size_t(size);
    }
  }
  return in;
}

std::vector<Seed> ReaderSeeds() {
  std::vector<Seed> out;
  const uint8_t variants[] = {0, kReaderNoCache, kReaderRefuseCache, kReaderOneBlockFiller | kReaderTinyPlayer};
  for (const Seed& s : AnimationSeeds()) {
    for (uint8_t flags : variants) {
      out.push_back({s.name + "-" + std::to_string(flags), ReaderInput(s.bytes, flags)});
    }
  }
  return out;
}

}  // namespace flicrun::robust
