// The seed corpus: small animations written with the project's flic writer that between
// them use every chunk type on every kind of screen, and the same animations as request
// sequences for the reader target. The fuzz scripts write them out; the robustness tests and
// the work-bound benchmark play them directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flicrun::robust {

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
  // A well-formed animation: one pass plays every frame and prints nothing. The others
  // end with one of the player's messages.
  bool plays_through = true;
};

// Animations (plain flic files, as they are attached to the player).
std::vector<Seed> AnimationSeeds();

// Reader flags of the reader target's input.
enum ReaderFlags : uint8_t {
  kReaderNoCache = 0x01,
  kReaderRefuseCache = 0x02,
  kReaderOneBlockFiller = 0x04,  // bits 2-3: whole blocks of filler after the animation
  kReaderTinyPlayer = 0x40,
};

// The reader target's input for an animation: walks its frames and chunks as the
// dispatcher would (a chunk header, a skip over the payload, the next frame), for one pass
// and a few frames of the next.
std::vector<uint8_t> ReaderInput(const std::vector<uint8_t>& animation, uint8_t flags);

std::vector<Seed> ReaderSeeds();

}  // namespace flicrun::robust
