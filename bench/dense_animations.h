// Dense benchmark animations: every frame changes thousands of scattered pixels, as
// dithered or noisy pictures, converted video and particle effects do, so that the cost
// of a delta packet, not of a line, sets the decoders' speed.
//
// Each starts from a full picture and goes on with one delta per picture in which five
// textured boxes move and 2 % of the pixels take a new value at random places, written
// by the project's flic writer at a fixed seed: word deltas for the 8-bit FLCs, direct
// word deltas for 15, 24 and 32-bit screens, line deltas for the FLI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench_animations.h"

namespace flicrun::bench {

struct DenseAnimation {
  BenchAnimation animation;
  // Per frame of a pass (frame 1 to the ring frame, index 0 for frame 1): the delta
  // packets and the screen bytes they write.
  std::vector<uint32_t> packets;
  std::vector<uint32_t> bytes_written;
};

// In table order: dense8_1024x768 (200 frames), dense8runs_1024x768 (its changes short
// runs: about 27,000 packets a frame, of 2 words on average), dense8_320x200, dense15_640x480,
// dense24_640x480, dense32_640x480, densefli_320x200.
std::vector<std::string> DenseAnimationNames();
DenseAnimation MakeDenseAnimation(const std::string& name);

}  // namespace flicrun::bench
