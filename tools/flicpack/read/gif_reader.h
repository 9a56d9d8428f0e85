// GIF input (giflib): every image of the file composited as browsers show it, read as a
// stream so that only the screen and the area one image covers are held.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "emulated/input_picture.h"

namespace flicpack {

bool LooksLikeGif(std::span<const uint8_t> bytes);

// The images of a GIF, counted from its block structure without decoding any, so that a
// file of too many is refused before the work (a damaged file: those before the damage).
uint32_t CountGifImages(std::span<const uint8_t> bytes);

// The palette of a GIF: its global colour table, else its first image's local one (3
// bytes a colour; empty when it has neither).
std::vector<uint8_t> GifColourTable(std::span<const uint8_t> bytes, const std::string& name);

struct GifSummary {
  uint32_t pictures = 0;
  // Times browsers play it: 0 for ever (a loop extension of count 0), 1 without one.
  uint32_t plays = 1;
  // What followed the last image was no GIF block (another GIF's header, say): the file
  // was taken to end there, as browsers take it.
  bool trailing_data = false;
};

// Composites each image onto the logical screen as browsers do (read/compositor.h): its
// rectangle and offset, its local or the global colour table (neither: black and white,
// then black), interlace, its transparent index and the disposal of the image before it
// (none, keep, restore to background, restore to previous; 4 is taken as restore to
// previous, 5 to 7 as none). A first image reaching past the logical screen enlarges it.
// Pixels no image has painted show `background` (0xRRGGBB) and are marked transparent, as
// are those disposed of to it. Delays of 0 and 1 hundredths count as 100 ms, as browsers
// show them. While every pixel of the screen was painted from colour tables equal to the
// current image's (one that covers the whole screen, and images after it with the same
// colours), the picture comes with its indices and that table as well. Throws Failure
// "<name>: frame N: ..." on a damaged file.
GifSummary ReadGif(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
             const ReadLimits& limits, const PictureSink& sink, const ReadProgress& progress = {});

}  // namespace flicpack
