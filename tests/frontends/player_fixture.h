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

// The end of a session script run by a shell with job control, once it has started the
// player and put its exit status in $code. Stopped (Ctrl-Z, status 148): the terminal's
// modes then go to `during`, `stopped` is made, and play goes on with `fg` once the test
// makes `go`. Then the exit code goes to `code` (whole once it is there) and the modes
// after play to `after`; the shell stays, so that the terminal does not close.
inline constexpr char kSessionScriptEnd[] =
    "if [ \"$code\" = 148 ]; then\n"
    "  stty -a > during; : > stopped\n"
    "  while [ ! -e go ]; do sleep 0.02; done\n"
    "  fg; code=$?\n"
    "fi\n"
    "echo $code > code.new\n"
    "stty -a > after\n"
    "mv code.new code\n"
    "sleep 600\n";

}  // namespace flicrun::fixture
