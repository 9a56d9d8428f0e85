// --transparent VALUE for the exports: which pixels of what the player shows become fully
// transparent. VALUE is a palette index (0 to 255: the pixels of that index, whatever its
// colour), a colour RRGGBB (the pixels shown in it), or auto (the colour of the picture's
// four corners in the first frame when they agree, else none). The writers take one key
// colour: the pixels of it are transparent, every other pixel opaque and exact. For an
// index that colour is one no other pixel of the animation shows, found by a pass over it,
// so that the pixels of another index of the same colour stay as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/command_support.h"
#include "emulated/render.h"
#include "emulated/pictures.h"

namespace flicpack {

class Transparency {
 public:
  // `value` "" for none; a usage error for a VALUE of no kind above.
  Transparency(const std::string& value, std::string input);
  static void Check(const std::string& value) { Transparency(value, ""); }

  bool On() const { return kind_ != Kind::kNone; }
  // Before the export's passes: the key colour of an index (one pass, with `options` as
  // the export plays) or of auto (what the first frame's corners show, said in one line).
  // `crop` is the part of the screen exported (empty: all of it).
  void Prepare(const ExportedAnimation& file, RenderOptions options, const Rect& crop);
  // Where the writers want the screen's indices (RenderOptions::indices), or nullptr.
  std::vector<uint8_t>* Indices() { return kind_ == Kind::kIndex ? &indices_ : nullptr; }
  // The colour the writers make transparent; none when nothing is.
  std::optional<uint32_t> Key() const { return key_; }
  // `part` is the `crop` of the screen just shown (whose indices Indices() holds): the
  // pixels of the index are given the key colour.
  void Apply(flicrun::Picture& part, uint16_t screen_width, const Rect& crop) const;

 private:
  enum class Kind { kNone, kIndex, kColour, kAuto };
  Kind kind_ = Kind::kNone;
  uint32_t value_ = 0;
  std::string value_text_, input_;
  std::optional<uint32_t> key_;
  std::vector<uint8_t> indices_;
};

}  // namespace flicpack
