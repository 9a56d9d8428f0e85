// A flic writer: builds FLI/FLC animations byte for byte, either from explicit packets
// (so a test states exactly the bytes it feeds the player, odd sizes and counts included)
// or from pictures (for the demo, benchmarks, fuzz seeds and round trips).
//
// Only the standard library is used; nothing here knows about the player.
//
// Everything the writer emits is what the player reads back: packet counts are the line
// counts the decoders walk by (never the picture width), word-delta skips are plain
// negative line words and never below -1000, and no "last byte" opcode is used.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "flic/format.h"

namespace flicrun::encode {

// ---------------------------------------------------------------------------------------
// Raw layer: headers, frames and chunks as they lie in the file.

// Chunk types and type words, from the format's one list.
using enum flic::ChunkType;
using flic::kFliMagic;
using flic::kFlcMagic;
using flic::kFrameMagic;
inline constexpr uint16_t kNoDelayFrameMagic = flic::kFrameMagicNoWait;

struct Chunk {
  uint16_t type = 0;
  std::vector<uint8_t> payload;
  // The stated size is 6 + payload.size() + size_adjust, so a test can state a size that
  // differs from the bytes actually written (one byte larger than the data, negative...).
  int32_t size_adjust = 0;
};

struct Frame {
  uint16_t magic = kFrameMagic;
  std::vector<Chunk> chunks;
  std::vector<uint8_t> trailing;          // bytes after the chunks, counted in the frame size
  std::optional<uint16_t> chunk_count;    // default chunks.size()
  std::optional<int32_t> size;            // default 16 + the bytes actually written
  std::array<uint8_t, 8> reserved{};      // header bytes 8..15
};

struct Animation {
  uint16_t magic = kFlcMagic;  // kFliMagic for FLI
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t depth = 8;
  uint16_t speed = 0;          // FLI: 1/70 s; otherwise milliseconds
  std::vector<Frame> frames;   // all frames, the ring frame last
  std::optional<uint16_t> frame_count;         // default frames.size() - 1
  std::optional<uint32_t> first_frame_offset;  // header offset 80; default below
  std::optional<uint32_t> size;                // header offset 0; default the total length
  std::vector<uint8_t> gap;    // bytes between the header and the first frame
};

// The header, the gap and the frames back to back. Header offset 80 holds
// first_frame_offset when given, else 128 + gap.size() for FLC and 0 for FLI; offset 84
// holds the second frame's offset for FLC (0 for FLI).
std::vector<uint8_t> Write(const Animation& animation);
std::vector<uint8_t> WriteFrame(const Frame& frame);
std::vector<uint8_t> WriteChunk(const Chunk& chunk);

// ---------------------------------------------------------------------------------------
// Payload builders from explicit packets (those the encoders use; the others, for tests
// and fuzzers, are in flic/raw_chunks.h). Every field is written as stated, without
// checks, so the counts need not match the packets.

// Palette (types 4 and 11): skip colours, then `count` colours (0 stands for 256).
struct PalettePacket {
  uint8_t skip = 0;
  uint8_t count = 0;
  std::vector<uint8_t> rgb;  // written as given: normally 3 x count bytes
};
// packet_count defaults to packets.size().
std::vector<uint8_t> PalettePayload(std::span<const PalettePacket> packets,
                                    std::optional<int16_t> packet_count = {});

// Literal (16): the bytes themselves.
std::vector<uint8_t> LiteralPayload(std::span<const uint8_t> pixels);

// Little-endian helpers, for the encoders and for tests that build bytes by hand.
void PutWord(std::vector<uint8_t>& out, uint16_t value);
void PutLong(std::vector<uint8_t>& out, uint32_t value);

// ---------------------------------------------------------------------------------------
// Encoders from pictures. Pictures are rows top line first, `row_bytes` bytes each
// (8-bit: one byte a pixel; one-bit: (width + 7) / 8 bytes, leftmost pixel in bit 7; direct
// colour: width x pixel_size bytes). Each returns the whole chunk.
//
// The encoders throw std::invalid_argument when a size does not fit (a buffer shorter than
// the picture, a pixel size other than 2 or 3, a line too wide for the format's counts).

// 256 colours, 8-bit components (0..255). Type 4 stores them as they are, type 11 as
// component / 4, so both load the same colours.
using Palette = std::array<uint8_t, 768>;

Chunk EncodePalette(uint16_t type, const Palette& palette);
// Only the colours that differ; nullopt when none does.
std::optional<Chunk> EncodePaletteDelta(uint16_t type, const Palette& previous,
                                        const Palette& current);

Chunk EncodeByteRun(std::span<const uint8_t> pixels, uint16_t row_bytes, uint16_t height);
Chunk EncodeLineDelta(std::span<const uint8_t> previous, std::span<const uint8_t> current,
                      uint16_t row_bytes, uint16_t height);
// 8-bit pictures, written in whole words. Only when a line of odd width changes from its
// first pixel to its last can its last word not lie inside the picture: its second byte
// is then written 0 right of the picture, onto the screen's background that the mode set
// cleared to 0.
Chunk EncodeWordDelta(std::span<const uint8_t> previous, std::span<const uint8_t> current,
                      uint16_t width, uint16_t height);
Chunk EncodeDirectByteRun(std::span<const uint8_t> pixels, uint16_t width, uint16_t height,
                          int pixel_size);
Chunk EncodeDirectWordDelta(std::span<const uint8_t> previous,
                            std::span<const uint8_t> current, uint16_t width,
                            uint16_t height, int pixel_size);
Chunk EncodeLiteral(std::span<const uint8_t> pixels);

// One-bit rows from one byte per pixel (nonzero = set), leftmost pixel in bit 7.
std::vector<uint8_t> PackOneBit(std::span<const uint8_t> pixels, uint16_t width,
                                uint16_t height);

// Bytes per picture row for a depth: 1 -> (width + 7) / 8, 15/16 -> 2 x width,
// 24 -> 3 x width, anything else -> width.
uint32_t RowBytes(uint16_t width, uint16_t depth);

// A playable animation from pictures.
struct PictureSequence {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t depth = 8;     // 1, 8, 15, 16 or 24
  uint16_t speed = 0;     // FLI: 1/70 s; FLC: milliseconds
  // FLI: magic AF11h, type 11 palettes, line deltas (12), which the player takes only on
  // the 320 x 200 screen and the one-bit screens.
  bool fli = false;
  // Each picture is RowBytes(width, depth) x height bytes (one-bit: packed rows).
  std::vector<std::vector<uint8_t>> pictures;
  // Palettes for depth 1 and 8: none, one for all pictures, or one per picture.
  std::vector<Palette> palettes;
};

// First frame: palette and byte run (15, or 25 for direct colour); then one delta frame per
// further picture (7 for FLC 8-bit, 12 for FLI and one-bit, 27 for direct colour) with a
// palette delta when the palette changes; last the ring frame that turns the last picture
// back into the first. Depth 15 is written under magic 0, the only one under which the
// player takes that depth for hi-colour.
Animation AnimationFromPictures(const PictureSequence& sequence);

}  // namespace flicrun::encode
