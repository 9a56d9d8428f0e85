// JPEG input (libjpeg-turbo) and BMP input (read here): one picture each, as RGB over a
// background colour where a BMP has alpha, a JPEG turned as its Exif orientation says (as
// browsers show it).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "emulated/input_picture.h"
#include "read/png_reader.h"

namespace flicpack {

bool LooksLikeJpeg(std::span<const uint8_t> bytes);
bool LooksLikeBmp(std::span<const uint8_t> bytes);

// Throws Failure "<name>: ..." for a damaged file or one larger than `limits`, which is
// checked from the header before anything is allocated. A file that is damaged but still
// gives a picture (pixel data ending early, as browsers show it: what is missing is left
// transparent, so the background shows there) is read, and `warning`, when given, gets
// one sentence that says so, without the name.
PngPicture ReadStill(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
                     const ReadLimits& limits, std::string* warning = nullptr);

}  // namespace flicpack
