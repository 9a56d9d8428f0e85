// What an encoding gave, for the line that ends encode and make.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "emulated/picture_timing.h"
#include "emulated/screen_probe.h"

namespace flicpack {

struct EncodeSummary {
  bool encoded = false;        // false: a flic taken as it is
  uint32_t frames = 0;         // pictures shown, the ring frame not counted
  uint16_t width = 0, height = 0;                  // the flic's
  uint16_t picture_width = 0, picture_height = 0;  // the pictures' (narrower when centred)
  uint16_t depth = 8;
  uint16_t screen_width = 0, screen_height = 0;    // the screen the player chooses
  std::string screen_mode;     // and its mode, "VGA mode 13h" or "VESA mode 101h"
  std::string colours;         // how the colours were kept: "57 colours, exact", ...
  std::string timing;          // how the delays were: "100 ms a frame, pictures held 2 to 5 frames", ...
  bool plays_once = false;     // a GIF or APNG input plays once in browsers
};

// "out.flc: 12 frames, 45678 bytes, ...": one line.
std::string SummaryLine(const std::string& output, size_t bytes, const EncodeSummary& summary);

// The summary's screen mode: "VGA mode 13h", "VESA mode 101h"; "" for none.
std::string ScreenModeText(const ScreenInfo& screen);

// How the colours were kept, in the summary's words.
struct ColoursKept {
  uint16_t depth = 8;
  bool own_palettes = false;     // a flic's own indices and palettes
  bool per_frame = false;        // a GIF's colour tables as palette changes
  std::string fixed_palette;     // the --palette file, when one was used
  // A quantized palette and the entries pictures were mapped to (nullptr: none).
  const std::vector<uint8_t>* quantized = nullptr;
  const std::array<bool, 256>* mapped = nullptr;
  size_t distinct = 0, merged = 0;  // the exact colours counted, and merged at 6 bits
};
// "57 colours, exact", "200 colours, reduced from 3000 by libimagequant", "true colour", ...
std::string ColoursText(const ColoursKept& kept);

}  // namespace flicpack
