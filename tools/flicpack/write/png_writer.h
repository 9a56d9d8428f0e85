// PNG files of what the player showed (libpng).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/pc_display.h"

namespace flicpack {

// The PNG of a picture: indexed when it has at most 256 colours, else RGB. With
// `transparent` (0xRRGGBB), the pixels of that colour are fully transparent and all others
// opaque: an indexed PNG gives its entry alpha 0 (tRNS), an RGB one becomes RGBA.
std::vector<uint8_t> EncodePng(const flicrun::Picture& picture, std::optional<uint32_t> transparent = {});
void WritePng(const std::string& path, const flicrun::Picture& picture, std::optional<uint32_t> transparent = {});

}  // namespace flicpack
