// The raw chunk builders that tests and fuzzers state their bytes with: every packet of a
// chunk spelt out, counts and sizes as given (odd ones included), and a self-playing file
// from them. Production code does not include this header: the encoders write from
// pictures (flic/chunks.h), the container attaches (flic/container.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "flic/chunks.h"

namespace flicrun::encode {

// Byte run (15) and direct byte run (25): a run byte n and its bytes. For 15, n > 0 is
// one value byte written n times, n < 0 is -n literal bytes; for 25 the same with pixels
// of 2 or 3 bytes instead of bytes. `bytes` is written after n as given.
struct RunPacket {
  int8_t n = 0;
  std::vector<uint8_t> bytes;
};
struct RunLine {
  std::vector<RunPacket> packets;
  std::optional<uint8_t> packet_count;  // default packets.size()
};
std::vector<uint8_t> ByteRunPayload(std::span<const RunLine> lines);
std::vector<uint8_t> DirectByteRunPayload(std::span<const RunLine> lines);

// Delta packets: a skip, a run byte and its data, as written.
//   12: skip bytes; n > 0 copies n bytes, n < 0 writes one byte -n times.
//   7:  skip bytes; n >= 0 copies n words, n < 0 writes one word -n times.
//   27: skip pixels; c >= 0 copies c pixels, c < 0 writes one pixel -c times.
struct DeltaPacket {
  uint8_t skip = 0;
  int8_t n = 0;
  std::vector<uint8_t> bytes;
};

// Line delta (12): first line, line count, then one record per line.
struct DeltaLine {
  std::vector<DeltaPacket> packets;
  std::optional<uint8_t> packet_count;  // default packets.size()
};
// line_count defaults to lines.size().
std::vector<uint8_t> LineDeltaPayload(uint16_t first_line, std::span<const DeltaLine> lines,
                                      std::optional<uint16_t> line_count = {});

// Word delta (7) and direct word delta (27): line words. `words` are written first, as
// stated (line skips such as -5, or -1001 which the VESA player ignores), then the
// packet count word and the packets.
struct WordLine {
  std::vector<int16_t> words;
  std::vector<DeltaPacket> packets;
  std::optional<int16_t> packet_count;  // default packets.size()
};
// line_count defaults to lines.size().
std::vector<uint8_t> WordDeltaPayload(std::span<const WordLine> lines,
                                      std::optional<int16_t> line_count = {});
std::vector<uint8_t> DirectWordDeltaPayload(std::span<const WordLine> lines,
                                            std::optional<int16_t> line_count = {});

// A chunk the player passes over (18 postage stamp, 30 label, ...): `payload_size` bytes
// of a simple pattern.
Chunk FillerChunk(uint16_t type, uint32_t payload_size);

// player + animation + the 4-byte little-endian offset of the animation in the file
// (flicpack::ComposeSelfPlaying, the container's own).
std::vector<uint8_t> SelfPlaying(std::span<const uint8_t> player,
                                 std::span<const uint8_t> animation);

}  // namespace flicrun::encode
