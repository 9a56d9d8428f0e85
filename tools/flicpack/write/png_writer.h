// PNG files of what the player showed (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/pc_display.h"

namespace flicpack {

// The PNG of a picture: indexed when it has at most 256 colours, else RGB.
std::vector<uint8_t> EncodePng(const flicrun::Picture& picture);
void WritePng(const std::string& path, const flicrun::Picture& picture);

}  // namespace flicpack
