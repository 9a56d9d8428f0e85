// The inputs of an encoding: each file (or each picture file of a folder) named, its kind
// told once by the probe table, its bytes read once where it is read whole (GIF, APNG,
// flic), and, for a flic, how it is to be read: as the player shows it, or as the format
// defines it where the player stops on it or shows it otherwise.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "encode/options.h"
#include "flic/container.h"
#include "read/apng_reader.h"

namespace flicpack {

struct Input {
  // A still is a PNG, JPEG or BMP file of one picture, read anew in each pass.
  enum class Kind { kGif, kApng, kStill, kFlic };

  std::string path;
  Kind kind = Kind::kStill;
  std::vector<uint8_t> bytes;  // GIF, APNG and flic files, read once; stills are read in each pass
  uint16_t screen_depth = 8;   // a flic's: of the screen the player chooses for it
  bool indexed = false;        // a flic shown on a 256-colour screen
  Located at;                  // a flic's animation within its file
  ApngInfo apng;               // an APNG's frames and plays
  bool as_written = false;     // a flic read by the format rather than through the player
  // A flic's first pass as the player plays it: whole, or at least one frame shown (set
  // when the flic is judged, that is, unless --as-is).
  bool plays_whole = true;
  bool shows_any = true;
  // Why a flic is taken as the player shows it though the player does not play it whole:
  // the format's reader does not take it. "" otherwise.
  std::string as_shown_why;

  // The animation's bytes of a flic, its trailer and any player left out.
  std::vector<uint8_t> Animation() const;
};

// Every input of the paths named, in order (a folder's picture files in natural order).
// Fails naming the file that is empty or of no kind an encoding takes.
std::vector<Input> Classify(const std::vector<std::string>& paths);

// A flic given in memory (`flicpack play`'s).
Input FlicInput(const std::string& name, std::vector<uint8_t> file);

// Too many pictures are refused before any is decoded: more than the 65535 a flic holds.
void RefuseTooManyPictures(const std::vector<Input>& inputs);

// A flic the player stops on, or shows otherwise than it is written, is read by the format
// instead, with one warning that says why (unless options.as_is). `refusal`, when given,
// gets why the file cannot be read as the format defines it ("" when it can).
void ChooseFlicReading(Input& in, const EncodeOptions& options, std::string* refusal = nullptr);

// The program of the player that `make` would attach, when there is one (empty when none
// is found): frames rendered through it come from exactly the file that make writes.
std::vector<uint8_t> DefaultPlayerProgram();

}  // namespace flicpack
