/*
 * Compares a picture's size with what FLI and the player's screens hold. One function throws for a
 * size that cannot be shown, the other warns of a picture that looks small on its screen and names
 * an option that helps. Neither keeps any state.
 */
#include "encode/screen_fit.h"

#include "emulated/picture_encoder.h"
#include "services/cli.h"

namespace flicpack {
namespace {

std::string Size(uint32_t w, uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

void RefuseUnshownSize(const std::string& name, uint16_t width, uint16_t height, uint16_t depth,
                       const EncodeOptions& options) {
  // The FLI limit is tested first and --force doesn't lift it, unlike the player's limit below.
  if (options.fli && (width > 320 || height > 200))
    throw Failure(name + ": " + Size(width, height) +
                  " is larger than FLI holds: FLI pictures are at most 320x200, since their line "
                  "deltas play only on the player's 320x200 screen; write an .flc, or scale with --fit 320x200");
  uint16_t limit_width = 0, limit_height = 0;
  ScreenLimit(depth, limit_width, limit_height);
  if ((width > limit_width || height > limit_height) && !options.force)
    throw Failure(name + ": " + Size(width, height) + " is larger than the player shows at depth " +
                  std::to_string(depth) + " (at most " + Size(limit_width, limit_height) +
                  "); scale it with --fit " + Size(limit_width, limit_height) + ", or write it anyway with --force");
}

void WarnSmallOnScreen(const std::string& name, uint16_t w, uint16_t h, uint16_t depth, const ScreenInfo& screen) {
  // The product is doubled in 64 bits. Exactly half still goes on to the advice: 480x320 on
  // 640x480.
  if (screen.kind == ScreenKind::kNone || uint64_t(w) * h * 2 > uint64_t(screen.width) * screen.height) return;
  std::string how;
  struct Size2 {
    uint16_t w, h;
  };
  // Tried from the smallest up, stopping at the first that is no smaller than the present screen.
  // ScreenFor must confirm that the size gets that very screen at this depth.
  for (Size2 s : {Size2{320, 200}, Size2{640, 480}, Size2{800, 600}}) {
    if (uint32_t(s.w) * s.h >= uint32_t(screen.width) * screen.height) break;
    ScreenInfo there = ScreenFor(s.w, s.h, depth);
    if (there.width == s.w && there.height == s.h) {
      how = "--fit " + Size(s.w, s.h) + " plays it on the " + Size(s.w, s.h) + " screen";
      break;
    }
  }
  if (how.empty() && depth == 16)
    how = std::string(w <= 320 && h <= 200 ? "" : "--fit 320x200 with ") +
          "--depth 24 (or 8) plays it on the 320x200 screen; depth 16 always plays on 640x480 or larger";
  if (how.empty()) return;
  // Rounded down: 320x200 on 640x480 is 20 percent.
  const uint64_t percent = uint64_t(w) * h * 100 / (uint64_t(screen.width) * screen.height);
  Warn(name + ": the " + Size(w, h) + " picture fills " + (percent == 0 ? "under 1" : std::to_string(percent)) +
       "% of the " + Size(screen.width, screen.height) + " screen it plays on; " + how);
}

}  // namespace flicpack
