// GIF input (giflib): every image of the file composited as browsers show it, read as a
// stream so that only the screen and the area one image covers are held.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "read/input_picture.h"

namespace flicpack {

bool LooksLikeGif(std::span<const uint8_t> bytes);

// Composites each image onto the logical screen: its rectangle and offset, its local or
// the global colour table, interlace, its transparent index and the disposal of the image
// before it (none, keep, restore to background, restore to previous). Pixels no image has
// painted show `background` (0xRRGGBB). Delays of 0 and 1 hundredths count as 100 ms, as
// browsers show them. Throws Failure "<name>: frame N: ..." on a damaged file.
void ReadGif(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
             const ReadLimits& limits, const PictureSink& sink, const ReadProgress& progress = {});

}  // namespace flicpack
