/*
 * Turns an animation header into a description of its screen without playing a frame. ProbeScreen
 * lets the player's routines work on a temporary run, then converts the geometry they leave there,
 * partly kept in bytes, into pixels and clips the picture to the screen. The resulting ScreenInfo
 * is all that ChunkDecoded and DescribeScreen need, so one probe serves any number of questions
 * about chunks.
 */
#include "emulated/screen_probe.h"

#include <algorithm>
#include <cstdio>

#include "display/mode_choice.h"
#include "run/run.h"
#include "emulated/emulated_pc.h"
#include "source/headers.h"

namespace flicpack {
namespace {

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

ScreenInfo ProbeScreen(std::span<const uint8_t> header) {
  EmulatedPc pc;
  flicrun::Run run(pc.platform);
  std::copy_n(header.begin(), std::min<size_t>(header.size(), run.header.raw.size()),
              run.header.raw.begin());
  flicrun::DecodeAnimationHeader(run.header);

  ScreenInfo info;
  try {
    flicrun::ChooseScreenMode(run);
    flicrun::CentrePicture(run);
  } catch (const flicrun::ProgramEnd&) {
    info.ends_play = true;
  }
  // Read whether or not play ended, so a message can be present while ends_play is false.
  info.message = Trimmed(pc.console.Output());
  // The kind is still kNone here and the sizes are zero, so DescribeScreen gives "none".
  if (info.ends_play) return info;

  const flicrun::ScreenGeometry& g = run.screen;
  info.bytes_per_pixel = g.BytesPerPixel;
  // The standard VGA screens keep their line length in ScreenWidth (bytes in every one).
  info.bytes_per_line = g.UseVesa ? g.BytesPerLine : g.ScreenWidth;
  info.origin_x = g.OriginX;
  info.origin_y = g.OriginY;
  uint16_t x = 0;
  if (g.UseVesa) {
    info.kind = ScreenKind::kVesa;
    info.mode = run.chosen_mode.Number;
    info.bits = run.chosen_mode.Info[25];  // BitsPerPixel of the mode information block
    info.width = g.ScreenWidth;
    info.height = g.ScreenHeight;
    // OriginX counts bytes: 320 at 2 bytes per pixel is pixel 160. The test keeps a zero pixel
    // size from dividing.
    x = g.BytesPerPixel ? uint16_t(g.OriginX / g.BytesPerPixel) : 0;
  } else if (g.ScreenWidth == 0) {
    info.kind = ScreenKind::kNone;
  } else if (run.header.Depth == 1) {
    info.kind = ScreenKind::kOneBit;
    info.mode = g.ScreenHeight == 200 ? 0x0D : 0x11;
    info.bits = 1;
    // Eight pixels share a byte, so a line of 80 bytes is 640 pixels wide.
    info.width = uint16_t(g.ScreenWidth * 8);
    info.height = g.ScreenHeight;
    x = uint16_t(g.OriginX * 8);
  } else {
    info.kind = ScreenKind::kVga320;
    info.mode = 0x13;
    info.bits = 8;
    info.width = g.ScreenWidth;
    info.height = g.ScreenHeight;
    x = 0;  // this screen's decoders draw every line from the left edge
  }
  if (info.kind != ScreenKind::kNone) {
    // The corner is clamped first, so the subtractions below cannot go negative and wrap to a huge
    // unsigned size. A picture 400 wide at column 0 of a 320 screen gets crop_width 320; one
    // starting at or beyond the right edge gets 0.
    info.crop_x = std::min(x, info.width);
    info.crop_y = std::min(g.OriginY, info.height);
    info.crop_width = uint16_t(std::min<uint32_t>(run.header.Width, info.width - info.crop_x));
    info.crop_height = uint16_t(std::min<uint32_t>(run.header.Height, info.height - info.crop_y));
  }
  return info;
}

bool ChunkDecoded(const ScreenInfo& s, uint16_t type) {
  switch (type) {
    case 4: case 11: case 15: case 16: case 18: case 30:
      return true;
    case 7:
      return s.kind == ScreenKind::kVesa || s.kind == ScreenKind::kVga320;
    // Types 12 and 25 exclude each other: 25 needs a VESA screen, 12 any other kind.
    case 12:
      return s.kind != ScreenKind::kVesa;
    case 25:
      return s.kind == ScreenKind::kVesa;
    case 27:
      return s.kind == ScreenKind::kVesa && s.bytes_per_pixel >= 2;
    default:
      return false;
  }
}

std::string DescribeScreen(const ScreenInfo& s) {
  char line[160];
  switch (s.kind) {
    case ScreenKind::kNone:
      return "none";
    case ScreenKind::kVga320:
      std::snprintf(line, sizeof line, "VGA mode 13h, 320x200, 256 colours");
      break;
    case ScreenKind::kOneBit:
      std::snprintf(line, sizeof line, "VGA mode %02Xh, %ux%u, one bit", unsigned(s.mode),
                    unsigned(s.width), unsigned(s.height));
      break;
    case ScreenKind::kVesa:
      std::snprintf(line, sizeof line, "VESA mode %03Xh, %ux%u, %u bits per pixel, %u bytes a line",
                    unsigned(s.mode), unsigned(s.width), unsigned(s.height), unsigned(s.bits),
                    unsigned(s.bytes_per_line));
      break;
  }
  return line;
}

}  // namespace flicpack
