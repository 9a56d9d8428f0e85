#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace flicpack {

// Runs the player program with this animation attached, as a temporary self-playing file,
// with the player's own options; returns the player's exit code (128 + the signal when a
// signal ended it). The temporary file is removed afterwards.
int PlayAttached(std::span<const uint8_t> player, std::span<const uint8_t> animation,
                 const std::vector<std::string>& options);

}  // namespace flicpack
