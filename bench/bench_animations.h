// The animations every benchmark plays, written by the project's flic writer from pictures
// made at fixed seeds, so that each run of the benchmarks decodes the same bytes.
//
// Each 8-bit and direct-colour animation starts with a full byte-run picture and goes on
// with delta frames in which a few percent of the picture changes (sprites moving over a
// still background), the palette shifting as it goes; two more play nothing but full
// pictures (byte run, literal), for the decoders' full-frame speed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"
#include "platform/pc/pc_display.h"

namespace flicrun::bench {

// splitmix64: the same numbers on every machine and compiler, for the pictures the
// benchmark animations are made from.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return uint32_t(Next() % n); }
};

struct BenchAnimation {
  std::string name;            // e.g. "8bit_1024x768"
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t screen_bits = 8;    // the screen it plays on: 8, 15, 24 or 32
  VideoCard card;              // the card it is played with (32 bits: one with no 24-bit mode)
  std::vector<uint8_t> flic;   // the animation file
  uint32_t pictures = 0;       // frames of one pass, the ring frame included
  bool real_card = true;       // plays the same on the player program's own card
};

// The palette the benchmark animations' colour indices are shown with: hue ramps.
encode::Palette HueRamps();

// Colour indices as direct-colour pixels in those colours: 5-5-5 words at depth 15, B-G-R
// triples at 24.
std::vector<uint8_t> DirectPicture(const std::vector<uint8_t>& indices, uint16_t depth);

// Every benchmark animation, in table order.
std::vector<std::string> BenchAnimationNames();
BenchAnimation MakeBenchAnimation(const std::string& name);

// A 320 x 200 animation of `pictures` delta-coded frames at `speed` ms a frame: the
// start-up and waiting measurements.
std::vector<uint8_t> SmallAnimation(uint16_t speed, uint32_t pictures);

}  // namespace flicrun::bench
