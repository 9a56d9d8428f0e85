// What kind of file an input is, told by its bytes alone, as libavformat's probes tell a
// container: a table of kinds, each with a name and a function that scores the file from 0
// (not this kind) to kProbeCertain. Probing decodes nothing and plays nothing: a GIF is
// known for one from its first six bytes, without a look at whether it might be a flic.
#pragma once

#include <cstdint>
#include <span>

namespace flicpack {

enum class InputKind : uint8_t {
  kUnknown,
  kGif,
  kApng,         // a PNG whose animation a browser plays
  kPng,
  kJpeg,
  kBmp,
  kWebp,
  kSelfPlaying,  // a player (or anything else) with an animation attached, which its trailer points at
  kFlic,         // a plain FLI/FLC
  kPage,         // a web page of `flicpack make --html`
  kTextPalette,  // a JASC-PAL or GIMP palette
  kRawPalette,   // 768 bytes (a .pal) or 772 (an .act): known by its size alone
};

inline constexpr int kProbeCertain = 100;

struct InputProbe {
  InputKind kind;
  const char* name;  // "GIF", "self-playing file", ...
  // 0 to kProbeCertain. Most kinds look at the first bytes; a self-playing file is told by
  // its trailer, the last 4 bytes, and a raw palette by its size.
  int (*score)(std::span<const uint8_t> file);
};

// Every kind, in the order they are tried: a kind that refines another (APNG of PNG)
// comes before it, and the picture formats before the animations, so that a picture that
// happens to end as a self-playing file's trailer would is the picture.
std::span<const InputProbe> InputProbes();

// The kind of `file`: the first to score kProbeCertain (the later ones are not tried),
// else the one of the highest score, the earlier on a tie; kUnknown where all score 0.
InputKind ProbeInput(std::span<const uint8_t> file);

// The kind's name in the table ("unknown" for kUnknown).
const char* InputKindName(InputKind kind);

// The kinds that are flics to the player: plain, or attached.
inline bool IsFlicKind(InputKind kind) { return kind == InputKind::kFlic || kind == InputKind::kSelfPlaying; }

}  // namespace flicpack
