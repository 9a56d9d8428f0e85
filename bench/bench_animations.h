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

#include "platform/pc/pc_display.h"

namespace flicrun::bench {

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

// Every benchmark animation, in table order.
std::vector<std::string> BenchAnimationNames();
BenchAnimation MakeBenchAnimation(const std::string& name);

// A 320 x 200 animation of `pictures` delta-coded frames at `speed` ms a frame: the
// start-up and waiting measurements.
std::vector<uint8_t> SmallAnimation(uint16_t speed, uint32_t pictures);

}  // namespace flicrun::bench
