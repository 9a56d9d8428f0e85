// A run on the test platform whose player file holds frames of chosen sizes over a byte
// pattern that differs at every offset, so that a byte read from the wrong place shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "source/chunk_reader.h"
#include "run/run.h"
#include "support/test_platform.h"

namespace flicrun::testing {

constexpr uint32_t kBlock = uint32_t(kFrameDataSize);

inline uint8_t PatternByte(uint32_t offset) { return uint8_t((offset * 2654435761u) >> 23); }

// The player file: a stand-in player, a 128-byte animation header, frames of the given
// sizes (each with magic 0xF1FA and ChunkCount = its number + 1, its data the pattern of the
// file offsets), and the trailer. frame_at[i] is where frame i starts.
struct PlayerFile {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> frame_at;
};

inline PlayerFile BuildPlayerFile(const std::vector<uint32_t>& sizes, uint32_t player = 1000) {
  PlayerFile f;
  uint32_t total = player + 128;
  for (uint32_t s : sizes) total += s;
  f.bytes.resize(total + 4);
  for (uint32_t i = 0; i < total; ++i) f.bytes[i] = PatternByte(i);
  uint32_t at = player + 128;
  for (size_t i = 0; i < sizes.size(); ++i) {
    f.frame_at.push_back(at);
    uint8_t* h = f.bytes.data() + at;
    for (int k = 0; k < 4; ++k) h[k] = uint8_t(sizes[i] >> (8 * k));
    h[4] = 0xFA;
    h[5] = 0xF1;
    h[6] = uint8_t(i + 1);
    h[7] = uint8_t((i + 1) >> 8);
    at += sizes[i];
  }
  for (int k = 0; k < 4; ++k) f.bytes[total + k] = uint8_t(player >> (8 * k));
  return f;
}

class ReaderTest : public ::testing::Test {
 protected:
  // Attaches the file and opens it for the run, with the frame positions fixed as play
  // would fix them.
  void Use(const std::vector<uint32_t>& sizes, bool no_cache = false) {
    file = BuildPlayerFile(sizes);
    tp.dos.file = file.bytes;
    uint16_t error = 0;
    run.file = tp.dos.OpenRead(tp.dos.path, error);
    run.positions.HeaderPosition = 1000;
    run.positions.FirstFramePosition = file.frame_at[0];
    run.header.FrameCount = uint16_t(sizes.size() - 1);
    run.options.NoCache = no_cache;
  }
  void Load(int32_t index, uint32_t pass = 0) {
    run.player.FrameIndex = index;
    run.player.PassCount = pass;
    LoadFrame(run);
  }
  // The frames from the second one on as the cache holds them: one stream from frame 1.
  uint8_t StreamByte(uint32_t s) const { return tp.dos.file[file.frame_at[1] + s]; }

  TestPlatform tp;
  flicrun::Run run{tp.platform};
  PlayerFile file;
};

}  // namespace flicrun::testing
