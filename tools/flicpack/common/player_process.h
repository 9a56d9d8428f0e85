#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace flicpack {

// Runs the player program with this animation attached, as a temporary self-playing file
// called `name` (the window takes its title from it), with the player's own options;
// returns the player's exit code (128 + the signal when a signal ended it). The temporary
// file is removed afterwards.
int PlayAttached(std::span<const uint8_t> player, std::span<const uint8_t> animation,
                 const std::vector<std::string>& options, const std::string& name);

// Why `program` is no flicrun player, or "" when it is one: it must carry the player's
// messages, and with a tiny animation attached it must play it and report its time as the
// player does.
std::string NotAPlayer(std::span<const uint8_t> program);

}  // namespace flicpack
