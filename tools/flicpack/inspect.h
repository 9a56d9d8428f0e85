// What an animation holds and how the player will take it: the header, the frames as the
// player walks them, the chunk types, the screen, and warnings for what the player will
// stop on or not show.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "screen_probe.h"

namespace flicpack {

struct FrameInfo {
  uint32_t offset = 0;  // from the animation's start
  int32_t size = 0;
  uint16_t magic = 0;
  uint16_t chunks = 0;
};

struct Analysis {
  // The file.
  size_t file_size = 0;
  bool self_playing = false;
  size_t animation_offset = 0;
  size_t animation_size = 0;
  // The header.
  uint32_t size = 0;
  uint16_t magic = 0;
  uint16_t frame_count = 0;
  uint16_t width = 0, height = 0, depth = 0, flags = 0, speed = 0;
  uint32_t first_frame_offset = 0;  // the field
  uint32_t first_frame = 0;         // where the player reads the first frame
  int32_t delay_ms = 0;             // the player's frame delay
  // The frames of the first pass, as far as they can be read.
  std::vector<FrameInfo> frames;
  bool ring_frame = false;  // the frame after the last one is in the file
  std::map<uint16_t, uint32_t> chunk_types;
  ScreenInfo screen;
  // One pass played by the player itself (PlayOnePass).
  bool played = false;
  uint32_t pass_frames = 0;   // frames shown
  std::string stop_message;   // what the player said when it stopped, else empty
  std::vector<std::string> warnings;

  // A flic header magic, or a first frame whose magic the player accepts.
  bool LooksLikeFlic() const;
};

Analysis Analyse(std::span<const uint8_t> file);
// Plays the first pass with the player core (attached to `player`, as make would attach
// it) and records how it ends; a stop becomes a warning too.
void PlayOnePass(Analysis& a, std::span<const uint8_t> file, std::span<const uint8_t> player);

std::string FormatText(const Analysis& a, const std::string& name);
std::string FormatJson(const Analysis& a, const std::string& name);

}  // namespace flicpack
