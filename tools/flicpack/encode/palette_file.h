// A fixed palette given with --palette: read from a PNG or GIF, a JASC-PAL or GIMP palette
// or a 768-byte .pal or .act; and fitted to what the screen shows around the picture.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "flic/encoder.h"
#include "palette/quantize.h"

namespace flicpack {

// A palette in text, as paint programs save it: JASC-PAL ("JASC-PAL", "0100", a count,
// then "R G B" lines) or GIMP's .gpl ("GIMP Palette", "Name:" and "Columns:" lines, "#"
// comments, then "R G B name" lines). Empty when the text is neither; fails (naming
// `path`) on one that is damaged.
Colours ReadTextPalette(std::span<const uint8_t> bytes, const std::string& path);

// The palette of the file at `path`, of 1 to 256 colours; fails when it holds none.
Colours ReadPaletteFile(const std::string& path);

// Index 0 is what the screen shows around a picture that does not fill it: a given palette
// gets the background there, by moving it from where it is or by adding it in front when
// there is room; a full palette without it is kept, with a warning. When index 0 is the
// transparent pixels' alone (`key`), adding comes first, so that opaque pixels keep the
// colour where the palette has it.
void PutBackgroundFirst(Colours& colours, uint32_t background, const std::string& path, bool key = false);

// A fixed palette for the quantizer, which must give no opaque pixel the key's entry.
Colours WithoutKey(const Colours& fixed, int key, const std::string& path);

// The first 256 colours, the rest black.
flicrun::encode::Palette ToPalette(const Colours& colours);

}  // namespace flicpack
