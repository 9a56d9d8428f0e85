// How the pictures' colours go into the flic, planned over the first pass: at depth 8 the
// pictures' own indices and palettes (a flic's), the colours kept exactly in one palette,
// one palette quantized for all (or a fixed one, --palette), or a GIF's colour tables as
// palette changes; which index is the screen's around the picture, and which the
// transparent pixels' key. Direct colour (depth 16 and 24) plans nothing here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulated/exact_colours.h"
#include "encode/inputs.h"
#include "encode/options.h"
#include "encode/picture_stream.h"
#include "flic/encoder.h"
#include "palette/quantize.h"

namespace flicpack {

// The depth the pictures are written at: the one asked for, else a flic's own screen's
// (the deepest of several flics), else 8. Fails for a depth FLI or the key cannot take.
uint16_t ChooseDepth(const std::vector<Input>& inputs, const EncodeOptions& options);

// Whether the pictures keep their own indices and palettes: flics shown on a 256-colour
// screen, written at depth 8 with neither --fit nor --palette.
bool KeepsIndices(const std::vector<Input>& inputs, const EncodeOptions& options, uint16_t depth);

// The plan, once every picture was seen, as the mapping follows it.
struct ColourPlan {
  uint16_t depth = 8;
  bool keep_indices = false;   // the pictures' own indices and palettes
  bool fixed = false;          // the --palette given
  bool quantized = false;      // a palette from the quantizer (fixed or not)
  // Index 0 goes to the background (the picture does not fill its screen, or the key is 0).
  bool reserve = false;
  // The key index is the transparent pixels' alone: asked for, or the pictures have some.
  bool exclusive = false;
  int key = 0;                 // the transparent pixels' index
  int key_moves_to = -1;       // where the colour the key's index held goes, or -1
  int shift = 0;               // 1: a quantized palette's indices move up for the background at 0
  bool fixed_key = false;      // a fixed palette mapped without the key's entry
  size_t fixed_entries = 0;
  uint32_t background = 0;
  // GIF tables as palette changes: worth trying, with the index the tables' colour 0
  // moves to where index 0 must be the background (-1 for none).
  bool per_frame_candidate = false;
  int free_index = -1;
  uint16_t left = 0, right = 0;  // the picture's own columns within the written width
  flicrun::encode::Palette one_palette{};
};

// The first pass's colour choices. Every picture goes through Add() in order; then the
// passes Earlier() and Again() ask for, then Finish().
class ColourPlanner {
 public:
  ColourPlanner(const std::vector<Input>& inputs, const EncodeOptions& options, uint16_t depth);

  // Picture `index` (from 0) of the first pass; `picture_width` the pictures' own width,
  // before centring.
  void Add(const Picture& p, size_t index, uint16_t picture_width);

  // The pictures before the colours overflowed one exact palette, which the quantizer has
  // not seen: AddEarlier() of each of the first Earlier() pictures (0: none).
  size_t Earlier() const { return quantizer_ && !fixed_ && quantized_from_ > 0 ? quantized_from_ : 0; }
  void AddEarlier(const Picture& p, size_t index);
  // Transparent pixels came after the fixed palette was set up: Again() sets it up anew
  // with the key, and AddAgain() takes every picture once more.
  bool Again();
  void AddAgain(const Picture& p, size_t index);

  // "N of its colours show alike ... such as #x into #y", or "".
  std::string MergeWarning() const;
  // The plan, for pictures written `width` wide of `picture_width` their own; fails
  // naming `first_name` where the key has no entry left.
  ColourPlan Finish(uint16_t width, uint16_t picture_width, const std::string& first_name);

  // What the mapping maps with, and the summary tells of.
  Quantizer* quantizer() { return quantizer_ ? &*quantizer_ : nullptr; }
  const ExactColours& exact() const { return exact_; }

 private:
  const EncodeOptions& options_;
  const uint16_t depth_;
  const bool keep_indices_, keyed_;
  const int key_;
  std::optional<Colours> fixed_;
  bool collect_;               // exact colours counted
  bool reserve_ = false, exclusive_, refix_ = false, background_first_ = false;
  size_t quantized_from_ = 0;
  // GIF pictures that all come with indices, whose tables change: colour cycling, say,
  // which palette changes may keep with the indices as they are.
  bool all_indexed_, tables_change_ = false;
  std::array<bool, 256> used_{};  // indices the pictures use (the centring's aside)
  std::vector<uint8_t> first_table_;
  ExactColours exact_;
  std::optional<Quantizer> quantizer_;
};

}  // namespace flicpack
