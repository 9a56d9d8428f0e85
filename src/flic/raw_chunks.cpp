// The packet-by-packet payloads of tests and fuzzers.
#include "flic/raw_chunks.h"

#include "flic/container.h"

namespace flicrun::encode {
namespace {

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Nothing separates the lines or marks their end, so a reader finds the next line only by decoding
// this one's packets.
void AppendRunLines(std::vector<uint8_t>& out, std::span<const RunLine> lines) {
  for (const RunLine& line : lines) {
    // A stated count replaces this byte alone; the packets are written in full whatever it says.
    // The default keeps the low eight bits of the size, so 256 packets give 0.
    out.push_back(line.packet_count.value_or(static_cast<uint8_t>(line.packets.size())));
    for (const RunPacket& packet : line.packets) {
      out.push_back(static_cast<uint8_t>(packet.n));
      Append(out, packet.bytes);
    }
  }
}

// The length of `bytes` is not checked against n: skip 2, n -3 and the single byte 7 come out as
// 02 FD 07.
void AppendDeltaPacket(std::vector<uint8_t>& out, const DeltaPacket& packet) {
  out.push_back(packet.skip);
  out.push_back(static_cast<uint8_t>(packet.n));
  Append(out, packet.bytes);
}

}  // namespace

std::vector<uint8_t> SelfPlaying(std::span<const uint8_t> player, std::span<const uint8_t> animation) {
  return flicpack::ComposeSelfPlaying(player, animation);
}

std::vector<uint8_t> ByteRunPayload(std::span<const RunLine> lines) {
  std::vector<uint8_t> out;
  AppendRunLines(out, lines);
  return out;
}

std::vector<uint8_t> DirectByteRunPayload(std::span<const RunLine> lines) {
  // The packet writer never looks at pixel size, so the two kinds differ only in the bytes the
  // caller puts in each packet.
  return ByteRunPayload(lines);
}

std::vector<uint8_t> LineDeltaPayload(uint16_t first_line, std::span<const DeltaLine> lines,
                                      std::optional<uint16_t> line_count) {
  std::vector<uint8_t> out;
  PutWord(out, first_line);
  PutWord(out, line_count.value_or(static_cast<uint16_t>(lines.size())));
  for (const DeltaLine& line : lines) {
    out.push_back(line.packet_count.value_or(static_cast<uint8_t>(line.packets.size())));
    for (const DeltaPacket& packet : line.packets) AppendDeltaPacket(out, packet);
  }
  return out;
}

std::vector<uint8_t> WordDeltaPayload(std::span<const WordLine> lines,
                                      std::optional<int16_t> line_count) {
  std::vector<uint8_t> out;
  // Counts the entries of `lines`, not their line words: an entry with a skip of -5 before its
  // packets still counts as one.
  PutWord(out, static_cast<uint16_t>(line_count.value_or(static_cast<int16_t>(lines.size()))));
  for (const WordLine& line : lines) {
    // The cast keeps the bit pattern, so -5 is written as 0xFFFB.
    for (int16_t word : line.words) PutWord(out, static_cast<uint16_t>(word));
    PutWord(out, static_cast<uint16_t>(
                     line.packet_count.value_or(static_cast<int16_t>(line.packets.size()))));
    for (const DeltaPacket& packet : line.packets) AppendDeltaPacket(out, packet);
  }
  return out;
}

std::vector<uint8_t> DirectWordDeltaPayload(std::span<const WordLine> lines,
                                            std::optional<int16_t> line_count) {
  return WordDeltaPayload(lines, line_count);
}

Chunk FillerChunk(uint16_t type, uint32_t payload_size) {
  Chunk chunk{type, std::vector<uint8_t>(payload_size)};
  // The cast wraps at 256: the bytes run 1, 8, 15 up to 253 at i = 36, then 4, and repeat after
  // 256 bytes.
  for (uint32_t i = 0; i < payload_size; ++i) chunk.payload[i] = static_cast<uint8_t>(i * 7 + 1);
  return chunk;
}

}  // namespace flicrun::encode
