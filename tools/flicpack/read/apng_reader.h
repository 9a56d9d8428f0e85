// Animated PNG input: the frames of an APNG (its fcTL and fdAT chunks) composited as
// browsers show them, each frame's data put back together as a PNG stream of its own for
// libpng, which knows no APNG.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "emulated/input_picture.h"

namespace flicpack {

struct ApngInfo {
  uint32_t frames = 0;  // of the animation (a default image outside it not counted)
  uint32_t plays = 0;   // 0 for ever
};

// Whether a PNG is animated (an acTL chunk before its image data), and what it says; the
// frames are counted from the fcTL chunks, without decoding any.
bool ProbeApng(std::span<const uint8_t> png, ApngInfo* info = nullptr);

// Each frame of the animation as browsers show it (read/compositor.h): its rectangle,
// offset, delay, dispose op (none, clear to transparent, previous) and blend op (source,
// over), on a canvas that starts transparent; the result over `background` (0xRRGGBB), its
// pixels of alpha 0 marked transparent. A default image that is no frame of the animation
// (a cover) is not shown. Delays of 10 ms and less count as 100 ms,
// as browsers show them. Throws Failure "<name>: frame N: ..." on a damaged file.
void ReadApng(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
              const ReadLimits& limits, const PictureSink& sink, const ReadProgress& progress = {});

}  // namespace flicpack
