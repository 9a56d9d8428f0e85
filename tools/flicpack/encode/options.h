// The options of `flicpack encode` and `flicpack make` that choose how pictures are
// encoded: their delays, depth, palette, size, background and transparent key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace flicpack {

struct EncodeOptions {
  uint32_t delay_ms = 0;        // one delay for every picture; 0: the inputs' own
  uint16_t depth = 0;           // 8, 16 or 24; 0: 8, or a flic input's own
  bool dither = false;
  std::string palette_file;     // a fixed palette: PNG, or 768-byte .pal/.act
  uint16_t fit_width = 0;       // scale down to fit, keeping the aspect (0: as they are)
  uint16_t fit_height = 0;
  uint32_t background = 0;      // 0xRRGGBB, under what no picture paints, and around it on the screen
  // --key-colour INDEX: at depth 8 the transparent pixels of the inputs (and the screen
  // around the picture) get this palette index, of the background's colour (a fixed
  // palette's own colour), and no other pixel does; -1 for index 0, which is so only when
  // some input pixel is transparent. (--key-colour RRGGBB is the background's colour.)
  int key_index = -1;
  bool keep_size = false;       // pictures are neither centred 320 wide nor padded to their screen
  bool force = false;           // also pictures the player does not show
  bool fli = false;             // write FLI rather than FLC
  // A flic the player stops on, or shows otherwise than the file defines it, is re-encoded
  // from the file's own pictures; with as_is it is taken through the player as it is.
  bool as_is = false;
  const char* as_is_option = nullptr;  // the option that keeps such a file as it is, if any
  uint32_t default_delay_ms = 100;  // for pictures that carry no delay (PNG)
  // The player a flic input is attached to while it is played (empty: found as make finds
  // it; the pictures of a well-formed file do not depend on it).
  std::vector<uint8_t> player;
};

// Adds --delay, --depth, --dither, --palette, --fit, --background, --keep-size and, with `with_force`,
// --force (a command with a --force of its own sets options.force from it).
void AddEncodeOptions(CLI::App& command, EncodeOptions& options, bool with_force = true);

// Whether an option asks for other pictures or timing than a flic input's own (a flic
// given with none of them is kept as it is).
bool ChangesPictures(const EncodeOptions& options);

}  // namespace flicpack
