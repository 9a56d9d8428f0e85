#include "encode/input_probe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "flic/container.h"
#include "flic/format.h"
#include "read/apng_reader.h"
#include "read/gif_reader.h"
#include "read/png_reader.h"
#include "read/still_reader.h"
#include "source/headers.h"

namespace flicpack {
namespace {

int Certain(bool yes) { return yes ? kProbeCertain : 0; }

bool StartsWith(std::span<const uint8_t> b, std::string_view text) {
  return b.size() >= text.size() && std::memcmp(b.data(), text.data(), text.size()) == 0;
}

int Gif(std::span<const uint8_t> b) { return Certain(LooksLikeGif(b)); }
int Apng(std::span<const uint8_t> b) { return Certain(ProbeApng(b)); }
int Png(std::span<const uint8_t> b) { return Certain(LooksLikePng(b)); }
int Jpeg(std::span<const uint8_t> b) { return Certain(LooksLikeJpeg(b)); }
int Bmp(std::span<const uint8_t> b) { return Certain(LooksLikeBmp(b)); }
// RIFF, its size, WEBP.
int Webp(std::span<const uint8_t> b) {
  return Certain(b.size() >= 12 && StartsWith(b, "RIFF") && std::memcmp(b.data() + 8, "WEBP", 4) == 0);
}

// A player with an animation attached, or anything else its trailer points past.
int SelfPlaying(std::span<const uint8_t> b) { return Certain(LocateAnimation(b).self_playing); }

// A flic by its header's magic; or, where that is damaged, by a frame where the header
// says the first one is (the player plays such a file as an FLC): a weaker sign. The
// header is read as the player reads it, the bytes past a short file's end as zero.
int Flic(std::span<const uint8_t> b) {
  flicrun::AnimationHeader h;
  std::copy_n(b.begin(), std::min(b.size(), h.raw.size()), h.raw.begin());
  flicrun::DecodeAnimationHeader(h);
  if (h.Magic == kFliMagic || h.Magic == kFlcMagic) return kProbeCertain;
  const uint64_t first = flicrun::FirstFrameOffsetOf(h);
  if (first + 16 > b.size()) return 0;
  const uint16_t magic = LoadWord(b.data() + first + 4);
  return magic == flicrun::flic::kFrameMagic || magic == flicrun::flic::kFrameMagicNoWait ? 25 : 0;
}

// Markup (after any blank and byte-order mark) that holds the web player's animation.
int Page(std::span<const uint8_t> b) {
  const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
  const size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (first == std::string_view::npos || text[first] != '<') return 0;
  return Certain(text.find("flicrun-animation") != std::string_view::npos);
}

int TextPalette(std::span<const uint8_t> b) { return Certain(StartsWith(b, "JASC-PAL") || StartsWith(b, "GIMP Palette")); }
// Any file of 768 or 772 bytes might be one: the weakest sign there is.
int RawPalette(std::span<const uint8_t> b) { return b.size() == 768 || b.size() == 772 ? 1 : 0; }

constexpr std::array kProbes = {
    InputProbe{InputKind::kGif, "GIF", Gif},
    InputProbe{InputKind::kApng, "APNG", Apng},
    InputProbe{InputKind::kPng, "PNG", Png},
    InputProbe{InputKind::kJpeg, "JPEG", Jpeg},
    InputProbe{InputKind::kBmp, "BMP", Bmp},
    InputProbe{InputKind::kWebp, "WebP", Webp},
    InputProbe{InputKind::kSelfPlaying, "self-playing file", SelfPlaying},
    InputProbe{InputKind::kFlic, "FLI/FLC", Flic},
    InputProbe{InputKind::kPage, "self-playing web page", Page},
    InputProbe{InputKind::kTextPalette, "text palette", TextPalette},
    InputProbe{InputKind::kRawPalette, "768-byte palette", RawPalette},
};

}  // namespace

std::span<const InputProbe> InputProbes() { return kProbes; }

InputKind ProbeInput(std::span<const uint8_t> file) {
  InputKind best = InputKind::kUnknown;
  int best_score = 0;
  for (const InputProbe& probe : kProbes) {
    const int score = probe.score(file);
    if (score >= kProbeCertain) return probe.kind;
    if (score > best_score) best = probe.kind, best_score = score;
  }
  return best;
}

const char* InputKindName(InputKind kind) {
  for (const InputProbe& probe : kProbes)
    if (probe.kind == kind) return probe.name;
  return "unknown";
}

}  // namespace flicpack
