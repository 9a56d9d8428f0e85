// The self-playing file: the player program, the animation byte for byte, and a 4-byte
// little-endian trailer holding the absolute offset of the animation's header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "flic/format.h"
#include "platform/little_endian.h"

namespace flicpack {

using flicrun::LoadLong;
using flicrun::LoadWord;

using flicrun::flic::kFliMagic;
using flicrun::flic::kFlcMagic;

// Where the animation lies in a file.
struct Located {
  bool self_playing = false;  // a player with an attached animation
  size_t offset = 0;          // of the animation's header
  size_t size = 0;            // bytes of the animation (the trailer excluded)
};

// An ELF or PE program (every system's player is one).
bool IsProgram(std::span<const uint8_t> file);

// The system a program is built for, by the names `flicpack make --target` takes
// ("linux-x86_64", "linux-arm64", "windows-x86_64"); "" when it is none of them.
std::string ProgramSystem(std::span<const uint8_t> file);

// A file is self-playing when it is a program whose trailer points past the program's own
// bytes, or when it does not start as a flic and its trailer points at a flic header.
// Anything else is taken as a plain animation.
Located LocateAnimation(std::span<const uint8_t> file);

// The player's program part of a player file: all of it, or the part before the animation
// when the player file is itself self-playing.
std::span<const uint8_t> PlayerProgram(std::span<const uint8_t> player);

// player + animation + trailer. Fails when the offsets do not fit 32 bits.
std::vector<uint8_t> ComposeSelfPlaying(std::span<const uint8_t> player,
                                        std::span<const uint8_t> animation);

}  // namespace flicpack
