// The inputs of `flicpack encode` and `flicpack make`: GIFs, PNG files or folders of PNGs,
// and FLI/FLC files turned into the smallest flic the player shows as those pictures.
// The pieces are encode/'s: the inputs and their probe table, the picture stream, the
// colour plan, the timing (emulated/picture_timing.h), the mapping and the summary.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encode/inputs.h"
#include "encode/options.h"
#include "encode/summary.h"

namespace flicpack {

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
