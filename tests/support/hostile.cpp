#include "support/hostile.h"

#include "flic/raw_chunks.h"

namespace flicrun::robust {
namespace {

namespace enc = flicrun::encode;

// A frame whose one delta chunk asks for 32767 (or 65535) lines of the most packets a line
// can have, with the data of one packet: everything else is read from beyond the frame.
enc::Animation HugeCounts(uint16_t type, uint16_t depth) {
  enc::Animation a;
  a.width = 320;
  a.height = 200;
  a.depth = depth;
  if (depth == 16) a.width = 640, a.height = 480;
  enc::Chunk chunk{type, {}};
  const size_t px = 2;  // one word, or one 16-bit pixel
  if (type == enc::kLineDelta) {
    a.magic = enc::kFliMagic;
    std::vector<enc::DeltaLine> lines(1);
    lines[0].packets = {{0, -1, {7}}};
    lines[0].packet_count = 255;
    chunk.payload = enc::LineDeltaPayload(0, lines, uint16_t(65535));
  } else {
    std::vector<enc::WordLine> lines(1);
    lines[0].packets = {{1, -1, std::vector<uint8_t>(px, 7)}};
    lines[0].packet_count = 32767;
    chunk.payload = type == enc::kWordDelta ? enc::WordDeltaPayload(lines, int16_t(32767))
                                            : enc::DirectWordDeltaPayload(lines, int16_t(32767));
  }
  enc::Frame f;
  f.chunks = {chunk};
  a.frames = {f, f};
  return a;
}

// The stream of frames of `frame_size` bytes each, as many as fit in max_bytes, each made
// by `frame(bytes)`: the header then the chunks.
std::vector<uint8_t> Chain(size_t max_bytes, uint32_t frame_size,
                           const std::vector<uint8_t>& chunks) {
  size_t frames = (max_bytes - 128) / frame_size;
  if (frames > 65536) frames = 65536;
  enc::Animation a;
  a.width = 320;
  a.height = 200;
  a.frame_count = uint16_t(frames - 1);
  std::vector<uint8_t> out = enc::Write(a);  // the header alone
  // The first frame is read from the file, where the chain would fall apart; the chain
  // starts with the second, the first frame of the cache.
  enc::PutLong(out, 16);
  enc::PutWord(out, enc::kFrameMagic);
  out.insert(out.end(), 10, 0);
  for (size_t i = 1; i < frames; ++i) {
    enc::PutLong(out, frame_size);
    enc::PutWord(out, enc::kFrameMagic);
    enc::PutWord(out, 32767);  // the most chunks a frame can have
    out.insert(out.end(), 8, 0);
    out.insert(out.end(), chunks.begin(), chunks.end());
  }
  // The header's own size field.
  uint32_t size = uint32_t(out.size());
  for (int k = 0; k < 4; ++k) out[k] = uint8_t(size >> (8 * k));
  return out;
}

std::vector<uint8_t> ChunkHeader(uint32_t size, uint16_t type) {
  std::vector<uint8_t> out;
  enc::PutLong(out, size);
  enc::PutWord(out, type);
  return out;
}

// A first frame that claims 2 GiB and holds one block of word-delta packets: read from the
// file, the block is handed out again after each refill, so the packets never run out.
std::vector<uint8_t> HugeFrameSize() {
  enc::Animation a;
  a.width = 320;
  a.height = 200;
  a.frame_count = 1;
  std::vector<uint8_t> out = enc::Write(a);
  enc::PutLong(out, 0x7FFFFFFF);
  enc::PutWord(out, enc::kFrameMagic);
  enc::PutWord(out, 1);
  out.insert(out.end(), 8, 0);
  enc::PutLong(out, 0x7FFFFFF0);
  enc::PutWord(out, enc::kWordDelta);
  enc::PutWord(out, 32767);  // lines
  while (out.size() < 128 + 16 + 50000) {
    enc::PutWord(out, 32767);  // packets in the line
    for (int i = 0; i < 32767 && out.size() < 128 + 16 + 50000; ++i) {
      const uint8_t fill[4] = {0, 0xFF, 7, 7};  // one word, written once
      out.insert(out.end(), fill, fill + 4);
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> StaleHeaders(uint16_t frame_count) {
  enc::Animation a;
  a.width = 320;
  a.height = 200;
  a.frame_count = frame_count;
  std::vector<enc::WordLine> lines(1);
  lines[0].packets = {{1, -1, {7, 7}}};
  lines[0].packet_count = 32767;
  enc::Frame f;
  f.chunks = {{enc::kWordDelta, enc::WordDeltaPayload(lines, int16_t(32767))}};
  a.frames = {f, f};
  return enc::Write(a);
}

std::vector<Seed> HostileAnimations(size_t max_bytes) {
  std::vector<Seed> out;
  out.push_back({"word-delta-32767", enc::Write(HugeCounts(enc::kWordDelta, 8)), false});
  out.push_back({"line-delta-65535", enc::Write(HugeCounts(enc::kLineDelta, 8)), false});
  out.push_back({"direct-word-delta-32767", enc::Write(HugeCounts(enc::kDirectWordDelta, 16)), false});
  // 32767 chunks from a frame that holds one: read from the file, a frame's block is
  // handed out again and again once its end is reached.
  out.push_back({"chunks-rereading", Chain(max_bytes, 22, ChunkHeader(6, enc::kStamp)), false});
  // Each frame's one chunk skips the next frame's header and so lands on the next frame's
  // chunk: every frame walks through all the frames after it.
  out.push_back({"skip-chain", Chain(max_bytes, 22, ChunkHeader(22, enc::kStamp)), false});
  // The same with a palette chunk (no packets) in every frame, loading the colours each time.
  {
    std::vector<uint8_t> chunks = ChunkHeader(8, enc::kPalette256);
    enc::PutWord(chunks, 0);
    auto skip = ChunkHeader(22, enc::kStamp);
    chunks.insert(chunks.end(), skip.begin(), skip.end());
    out.push_back({"palette-skip-chain", Chain(max_bytes, 30, chunks), false});
  }
  // A first frame whose Size runs on past the end of the file, and 65535 frames: no cache
  // can be made of what lies beyond the file, so every frame is read from the file and
  // keeps the first frame's header, decoding its stale picture again. Found by fuzz_play.
  {
    enc::PictureSequence p;
    p.width = 74;
    p.height = 276;
    std::vector<uint8_t> picture(74 * 276);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 + i / 74);
    p.pictures = {picture};
    p.palettes.push_back({});
    enc::Animation a = enc::AnimationFromPictures(p);
    a.frames.resize(1);
    a.frames[0].size = int32_t(enc::WriteFrame(a.frames[0]).size() + 1000);
    a.frame_count = 65535;
    out.push_back({"first-frame-past-the-end", enc::Write(a), false});
  }
  std::vector<uint8_t> huge = HugeFrameSize();
  if (huge.size() <= max_bytes) out.push_back({"frame-size-2g", std::move(huge), false});
  return out;
}

}  // namespace flicrun::robust
