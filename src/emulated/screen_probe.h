// The screen the player will choose for an animation, found by running the player's own
// mode choice and centring on a scratch run over an emulated display.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace flicpack {

enum class ScreenKind { kNone, kVga320, kOneBit, kVesa };

struct ScreenInfo {
  ScreenKind kind = ScreenKind::kNone;
  bool ends_play = false;     // the mode choice ends the program (no picture at all)
  std::string message;        // what the player prints when it finds no mode
  uint16_t mode = 0;          // BIOS or VESA mode number
  uint16_t width = 0;         // pixels
  uint16_t height = 0;        // lines
  uint16_t bits = 0;          // bits per pixel of the mode
  uint16_t bytes_per_pixel = 0;
  uint16_t bytes_per_line = 0;
  uint16_t origin_x = 0;      // bytes, as the player keeps it
  uint16_t origin_y = 0;
  // Where the picture is drawn, in screen pixels, clipped to the screen.
  uint16_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
};

// `header` is the animation's first 128 bytes (fewer are taken as the player takes a short
// header read: the rest zero).
ScreenInfo ProbeScreen(std::span<const uint8_t> header);

// Whether the player decodes chunk `type` on this screen, or stops on it.
bool ChunkDecoded(const ScreenInfo& screen, uint16_t type);

std::string DescribeScreen(const ScreenInfo& screen);

}  // namespace flicpack
