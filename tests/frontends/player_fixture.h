// Self-playing files made of the real player and a small animation, for the tests and
// benchmarks that run the program itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flicrun::fixture {

// A 320 x 200 8-bit FLC of `pictures` pictures (and the ring frame) at `speed_ms` a frame.
// Every picture has a pure red 16 x 16 block at the top left, found nowhere else, then
// bars of distinct colours that move one step to the right from picture to picture.
std::vector<uint8_t> BarsAnimation(uint16_t speed_ms, int pictures, uint16_t width = 320,
                                   uint16_t height = 200);

// The player program followed by the animation and the trailer, as an executable file.
// False when the player cannot be read or the file cannot be written.
bool WriteSelfPlaying(const std::string& player_path, const std::vector<uint8_t>& animation,
                      const std::string& out_path);

// The player built with the tests.
std::string PlayerPath();

}  // namespace flicrun::fixture
