/*
 * Turns the results of an encoding into the words of its closing line. ColoursText and
 * ScreenModeText each give one phrase, and SummaryLine joins such phrases from an EncodeSummary,
 * leaving out those that don't apply.
 */
#include "encode/summary.h"

#include <cstdio>
#include <set>

#include "emulated/exact_colours.h"

namespace flicpack {
namespace {

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

std::string SummaryLine(const std::string& output, size_t bytes, const EncodeSummary& s) {
  std::string line = output + ": " + std::to_string(s.frames) + (s.frames == 1 ? " frame, " : " frames, ") +
                     std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  // A flic taken as it is has no sizes or colours to tell, so the line ends here.
  if (!s.encoded) return line + ", the flic as it is";
  line += ", " + Size(s.width, s.height);
  if (s.picture_width != s.width || s.picture_height != s.height)
    line += " (the " + Size(s.picture_width, s.picture_height) + " picture centred)";
  if (s.screen_width)
    line += " on the " + Size(s.screen_width, s.screen_height) + " screen" +
            (s.screen_mode.empty() ? "" : " (" + s.screen_mode + ")");
  line += ", " + s.colours;
  return s.timing.empty() ? line : line + ", " + s.timing;
}

std::string ScreenModeText(const ScreenInfo& screen) {
  if (screen.kind == ScreenKind::kNone) return "";
  // Mode 0x101 prints as 101h on a VESA screen, 0x13 as 13h on a VGA one.
  char mode[32];
  std::snprintf(mode, sizeof mode, screen.kind == ScreenKind::kVesa ? "VESA mode %03Xh" : "VGA mode %02Xh",
                unsigned(screen.mode));
  return mode;
}

// The first case that holds wins, so the direct-colour depths come before anything about palettes.
std::string ColoursText(const ColoursKept& k) {
  if (k.depth == 16) return "15-bit colour";
  if (k.depth == 24) return "true colour";
  if (k.own_palettes) return "the flic's own palettes";
  if (k.per_frame) return "the GIF's colour tables as palette changes, its pixels kept";
  if (!k.fixed_palette.empty()) return "the palette of " + k.fixed_palette;
  if (k.quantized) {
    // Told apart as the screen shows them: two entries alike at 6 bits show as one colour.
    const std::vector<uint8_t>& palette = *k.quantized;
    // Entries no picture was mapped to are left out. `mapped` must be set whenever `quantized` is,
    // and the palette can have at most 256 entries of three bytes.
    std::set<uint32_t> shown;
    for (size_t i = 0; i < palette.size() / 3; ++i)
      if ((*k.mapped)[i]) shown.insert(Key6(&palette[i * 3]));
    return std::to_string(shown.size()) + " colours, reduced from " + std::to_string(k.distinct) +
           " by libimagequant";
  }
  std::string text = std::to_string(k.distinct) + (k.distinct == 1 ? " colour, exact" : " colours, exact");
  if (k.merged > 0) text += " (" + std::to_string(k.merged) + " merged at 6 bits)";
  return text;
}

}  // namespace flicpack
