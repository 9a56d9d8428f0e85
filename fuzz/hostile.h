// Animations made to cost the player as much work as their size allows: counts of 32767
// lines of 32767 packets whose data runs past the frame, frames of 32767 chunks re-read
// from a block that holds one, and chains of frames whose chunks skip over the following
// frame headers so that every frame walks on through all the frames after it. A player
// without a work bound takes hours over some of them; with one, each must end well within
// a second or two. The benchmark times them at full size, the tests play smaller ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "seed_corpus.h"

namespace flicrun::robust {

// Each animation at most `max_bytes` long (the chains fill it).
std::vector<Seed> HostileAnimations(size_t max_bytes);

}  // namespace flicrun::robust
