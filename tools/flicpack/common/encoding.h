// The inputs of `flicpack encode` and `flicpack make`: GIFs, PNG files or folders of PNGs,
// and FLI/FLC files turned into the smallest flic the player shows as those pictures.
#pragma once

#include <cstdint>
#include <span>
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

// What an encoding gave, for the line that ends encode and make.
struct EncodeSummary {
  bool encoded = false;        // false: a flic taken as it is
  uint32_t frames = 0;         // pictures shown, the ring frame not counted
  uint16_t width = 0, height = 0;                  // the flic's
  uint16_t picture_width = 0, picture_height = 0;  // the pictures' (narrower when centred)
  uint16_t depth = 8;
  uint16_t screen_width = 0, screen_height = 0;    // the screen the player chooses
  std::string screen_mode;     // and its mode, "VGA mode 13h" or "VESA mode 101h"
  std::string colours;         // how the colours were kept: "57 colours, exact", ...
  std::string timing;          // how the delays were: "100 ms a frame, pictures held 2 to 5 frames", ...
  bool plays_once = false;     // a GIF or APNG input plays once in browsers
};

// "out.flc: 12 frames, 45678 bytes, ...": one line.
std::string SummaryLine(const std::string& output, size_t bytes, const EncodeSummary& summary);

// The program of the player that `make` would attach, when there is one (empty when none
// is found): frames rendered through it come from exactly the file that make writes.
std::vector<uint8_t> DefaultPlayerProgram();

// Adds --delay, --depth, --dither, --palette, --fit, --background, --keep-size and, with `with_force`,
// --force (a command with a --force of its own sets options.force from it).
void AddEncodeOptions(CLI::App& command, EncodeOptions& options, bool with_force = true);

// The animation for any INPUT...: a single FLI/FLC (or self-playing) file as it is, byte
// for byte, when no option asks for a change of its pictures or timing (--delay, --depth,
// --dither, --fit, --palette) and not `reencode`; anything else encoded. `as_it_is`, when
// given, tells which it was. Throws Failure with one line naming the file (and frame) on
// bad input; warnings go to stderr.
std::vector<uint8_t> AnimationFromInputs(const std::vector<std::string>& inputs,
                                         const EncodeOptions& options, bool reencode = false,
                                         bool* as_it_is = nullptr, EncodeSummary* summary = nullptr);

// The animation of one FLI/FLC (or self-playing) file for the player: its own bytes when the
// player shows it whole with the pictures it holds, or when options.as_is; else re-encoded
// from those pictures, at the file's own timing, with one warning saying why. `as_it_is`,
// when given, tells which it was; `refusal`, when given, gets why the file cannot be read
// as the format defines it ("" when it can).
std::vector<uint8_t> PlayableFlic(const std::string& name, const std::vector<uint8_t>& file,
                                  const EncodeOptions& options, bool* as_it_is = nullptr,
                                  std::string* refusal = nullptr);

}  // namespace flicpack
