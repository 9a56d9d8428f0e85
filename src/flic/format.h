// The FLI/FLC format's numbers, in one place: the player's core, the reader, the encoder,
// the tools and the library all take them from here.
//
// Only constants and two conversions that every reader of the format makes the same way:
// nothing here reads or writes a file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flicrun::flic {

// The header's type word, at offset 4. FLI counts its speed in 1/70 s and keeps its first
// frame right after the header; FLC counts in milliseconds and says where its frames are.
inline constexpr uint16_t kFliMagic = 0xAF11;
inline constexpr uint16_t kFlcMagic = 0xAF12;

// The type word of a record, at offset 4 of its 16-byte header: a frame, a frame after
// which the player does not wait, and the prefix record some tools write before the frames.
inline constexpr uint16_t kFrameMagic = 0xF1FA;
inline constexpr uint16_t kFrameMagicNoWait = 0xF1FE;
inline constexpr uint16_t kPrefixMagic = 0xF100;

// The 128-byte animation header: where its fields lie.
inline constexpr size_t kHeaderSize = 128;
inline constexpr size_t kHeaderSizeField = 0;      // 32 bits: the file's size
inline constexpr size_t kHeaderMagic = 4;          // kFliMagic or kFlcMagic
inline constexpr size_t kHeaderFrames = 6;         // the frame count, the ring frame not counted
inline constexpr size_t kHeaderWidth = 8;
inline constexpr size_t kHeaderHeight = 10;
inline constexpr size_t kHeaderDepth = 12;
inline constexpr size_t kHeaderFlags = 14;
inline constexpr size_t kHeaderSpeed = 16;         // 16 bits of 1/70 s (FLI), 32 of ms (FLC)
inline constexpr size_t kHeaderFirstFrame = 80;    // FLC: 32-bit offset of the first frame
inline constexpr size_t kHeaderSecondFrame = 84;   // FLC: 32-bit offset of the second frame
// A record's header: 32-bit size, type word, chunk count, 8 reserved bytes.
inline constexpr size_t kRecordHeaderSize = 16;
// A chunk's header: 32-bit size, type word.
inline constexpr size_t kChunkHeaderSize = 6;

// Chunk types.
enum ChunkType : uint16_t {
  kPalette256 = 4,   // components 0..255
  kWordDelta = 7,
  kPalette64 = 11,   // components 0..63
  kLineDelta = 12,
  kBlack = 13,       // not played: stops the player
  kByteRun = 15,
  kLiteral = 16,
  kStamp = 18,
  kDirectByteRun = 25,
  kDirectLiteral = 26,
  kDirectWordDelta = 27,
  kLabel = 30,
};

// How a picture's pixels lie: indices into a palette of 256 colours, 15-bit words
// (0RRRRRGGGGGBBBBB, little-endian: a flic's depth 15 and 16), 16-bit words
// (RRRRRGGGGGGBBBBB: a 16-bit VESA screen's), or blue, green, red bytes (depth 24).
enum class PixelLayout : uint8_t { kIndexed8, kRgb555, kRgb565, kBgr24 };

// The layout of a flic's pictures at a depth (0 and 8: indexed).
constexpr PixelLayout LayoutOfDepth(uint16_t depth) {
  return depth == 15 || depth == 16 ? PixelLayout::kRgb555 : depth == 24 ? PixelLayout::kBgr24 : PixelLayout::kIndexed8;
}
constexpr int BytesPerPixel(PixelLayout layout) {
  return layout == PixelLayout::kIndexed8 ? 1 : layout == PixelLayout::kBgr24 ? 3 : 2;
}

// A 6-bit DAC component as 8 bits, the way the screen shows it: the top bits repeated
// below, so that 63 is 255 and 0 is 0.
constexpr uint8_t Widen6(uint8_t v) { return uint8_t((v & 63) << 2 | (v & 63) >> 4); }

// The player's wait for an FLI speed: speed x 1000 / 70 ms to the nearest (5 gives 71,
// 2 gives 29, 7 gives 100). S x 1000 / 70 never falls on a half, so this rounds exactly.
constexpr uint32_t FliSpeedMs(uint32_t speed) { return uint32_t((uint64_t{speed} * 1000 + 35) / 70); }

}  // namespace flicrun::flic
