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

#include "support/seed_corpus.h"

namespace flicrun::robust {

// Each animation at most `max_bytes` long (the chains fill it).
std::vector<Seed> HostileAnimations(size_t max_bytes);

// Two frames of one word-delta chunk asking for 32767 lines of 32767 packets, and a
// FrameCount far beyond them. Read from the file (/NOXMS, or no memory for the cache), the
// frames past the file's end keep the last header read, so each of them decodes the
// stale block again up to the work bound. Found by fuzz_play.
std::vector<uint8_t> StaleHeaders(uint16_t frame_count);

}  // namespace flicrun::robust
