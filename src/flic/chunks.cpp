// The raw layer: headers, frames and chunks, and the payloads the encoders build from packets.
#include "flic/chunks.h"

#include <algorithm>

namespace flicrun::encode {

void PutWord(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutLong(std::vector<uint8_t>& out, uint32_t value) {
  PutWord(out, static_cast<uint16_t>(value));
  PutWord(out, static_cast<uint16_t>(value >> 16));
}

namespace {

// Overwrites bytes that already exist and never grows the buffer, so the caller must have resized
// it to hold at + 2 bytes.
void SetWord(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void SetLong(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  SetWord(out, at, static_cast<uint16_t>(value));
  SetWord(out, at + 2, static_cast<uint16_t>(value >> 16));
}

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void AppendChunk(std::vector<uint8_t>& out, const Chunk& chunk) {
  // The sum is signed and 64 bits wide so that a negative size_adjust can take it below zero. An
  // empty payload with an adjustment of -7 gives -1, which is stored as FFFFFFFF.
  int64_t stated = 6 + static_cast<int64_t>(chunk.payload.size()) + chunk.size_adjust;
  PutLong(out, static_cast<uint32_t>(stated));
  PutWord(out, chunk.type);
  // No padding follows: an odd payload leaves the next chunk at an odd offset.
  Append(out, chunk.payload);
}

void AppendFrame(std::vector<uint8_t>& out, const Frame& frame) {
  size_t start = out.size();
  // The 16 header bytes are reserved first and filled in last, because the frame's size is known
  // only once its chunks and trailing bytes are written. Every header offset is relative to start,
  // as the buffer may already hold earlier frames.
  out.resize(start + 16);
  for (const Chunk& chunk : frame.chunks) AppendChunk(out, chunk);
  Append(out, frame.trailing);
  uint32_t written = static_cast<uint32_t>(out.size() - start);
  SetLong(out, start, frame.size ? static_cast<uint32_t>(*frame.size) : written);
  SetWord(out, start + 4, frame.magic);
  SetWord(out, start + 6,
          frame.chunk_count.value_or(static_cast<uint16_t>(frame.chunks.size())));
  std::copy(frame.reserved.begin(), frame.reserved.end(), out.begin() + start + 8);
}

}  // namespace

std::vector<uint8_t> WriteChunk(const Chunk& chunk) {
  std::vector<uint8_t> out;
  AppendChunk(out, chunk);
  return out;
}

std::vector<uint8_t> WriteFrame(const Frame& frame) {
  std::vector<uint8_t> out;
  AppendFrame(out, frame);
  return out;
}

std::vector<uint8_t> Write(const Animation& animation) {
  std::vector<uint8_t> out;
  out.reserve(1024);
  // The 128-byte header starts as zeros, so every field not set below stays 0.
  out.resize(128);
  bool fli = animation.magic == kFliMagic;
  SetWord(out, 4, animation.magic);
  // The ring frame is not counted: four frames give 3. Without the test for an empty list, 0 - 1
  // would wrap to 65535.
  uint16_t frame_count = animation.frame_count.value_or(
      animation.frames.empty() ? 0 : static_cast<uint16_t>(animation.frames.size() - 1));
  SetWord(out, 6, frame_count);
  SetWord(out, 8, animation.width);
  SetWord(out, 10, animation.height);
  SetWord(out, 12, animation.depth);
  // The published format's "file was closed and its header updated" flags, for FLC.
  SetWord(out, 14, fli ? 0 : 3);
  SetWord(out, 16, animation.speed);
  Append(out, animation.gap);

  // Taken after the gap is written, so a 10-byte gap gives 138. With no frames second keeps this
  // value; with one frame it becomes the end of the file.
  uint32_t first = static_cast<uint32_t>(out.size());
  uint32_t second = first;
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    AppendFrame(out, animation.frames[i]);
    if (i == 0) second = static_cast<uint32_t>(out.size());
  }
  SetLong(out, 0, animation.size.value_or(static_cast<uint32_t>(out.size())));
  SetLong(out, 80, animation.first_frame_offset.value_or(fli ? 0 : first));
  SetLong(out, 84, fli ? 0 : second);
  return out;
}

std::vector<uint8_t> PalettePayload(std::span<const PalettePacket> packets,
                                    std::optional<int16_t> packet_count) {
  std::vector<uint8_t> out;
  // A negative packet count is stored as its two's complement word, -1 as FFFF.
  PutWord(out, static_cast<uint16_t>(
                   packet_count.value_or(static_cast<int16_t>(packets.size()))));
  for (const PalettePacket& packet : packets) {
    out.push_back(packet.skip);
    out.push_back(packet.count);
    Append(out, packet.rgb);
  }
  return out;
}

std::vector<uint8_t> LiteralPayload(std::span<const uint8_t> pixels) {
  return {pixels.begin(), pixels.end()};
}

}  // namespace flicrun::encode
