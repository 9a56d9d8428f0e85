#include "encode/colour_plan.h"

#include <algorithm>

#include "emulated/picture_encoder.h"
#include "encode/palette_file.h"
#include "services/cli.h"

namespace flicpack {
namespace {

bool FillsScreen(const ScreenInfo& s) {
  return s.kind != ScreenKind::kNone && s.crop_width == s.width && s.crop_height == s.height;
}

// Whether a pixel of the picture itself (the screen around a centred one aside) is
// transparent where it may have changed.
bool ShowsTransparency(const Picture& p, uint16_t picture_width, bool whole) {
  if (p.transparent.empty()) return false;
  const bool part = p.partial && !whole;
  const uint16_t ax = part ? p.changed_x : 0, ay = part ? p.changed_y : 0;
  const uint16_t aw = part ? p.changed_width : p.width, ah = part ? p.changed_height : p.height;
  const uint16_t l = uint16_t((p.width - picture_width) / 2), r = uint16_t(l + picture_width);
  const uint16_t x0 = std::max(ax, l), x1 = std::min<uint16_t>(uint16_t(ax + aw), r);
  for (uint16_t y = ay; y < ay + ah; ++y)
    for (uint16_t x = x0; x < x1; ++x)
      if (p.transparent[size_t(y) * p.width + x]) return true;
  return false;
}

// Where the picture changed, as ExactColours takes it.
ColourArea AreaOf(const Picture& p) {
  if (p.partial) return {p.changed_x, p.changed_y, p.changed_width, p.changed_height};
  return {0, 0, p.width, p.height};
}

}  // namespace

uint16_t ChooseDepth(const std::vector<Input>& inputs, const EncodeOptions& options) {
  uint16_t depth = options.depth;
  if (depth == 0) {
    // A flic keeps the colours of its screen; everything else becomes 256 colours, and so
    // does everything written as FLI.
    depth = 8;
    if (!options.fli &&
        std::all_of(inputs.begin(), inputs.end(), [](const Input& i) { return i.kind == Input::Kind::kFlic; })) {
      depth = inputs.front().screen_depth;
      for (const Input& i : inputs) depth = std::max(depth, i.screen_depth);
    }
  }
  if (options.fli && depth != 8) throw Failure("FLI holds only 256-colour pictures: write an .flc for --depth " + std::to_string(depth));
  if (options.key_index >= 0 && depth != 8)
    throw Failure("--key-colour " + std::to_string(options.key_index) + " is a palette index, and direct colour at depth " +
                  std::to_string(depth) + " has none; give a colour RRGGBB");
  return depth;
}

bool KeepsIndices(const std::vector<Input>& inputs, const EncodeOptions& options, uint16_t depth) {
  return depth == 8 && options.fit_width == 0 && options.palette_file.empty() &&
         std::all_of(inputs.begin(), inputs.end(),
                     [](const Input& i) { return i.kind == Input::Kind::kFlic && i.indexed; });
}

// Transparent pixels (and the screen around a centred picture) get the key index at
// depth 8, and no opaque pixel does: the index --key-colour names, else 0, the index the
// screen shows around a picture. It shows the background's colour (a --palette given
// keeps its own colour there). Inputs with no transparent pixel are encoded as before.
ColourPlanner::ColourPlanner(const std::vector<Input>& inputs, const EncodeOptions& options, uint16_t depth)
    : options_(options),
      depth_(depth),
      keep_indices_(KeepsIndices(inputs, options, depth)),
      keyed_(options.key_index >= 0),
      key_(keyed_ ? options.key_index : 0),
      exclusive_(keyed_),
      all_indexed_(std::all_of(inputs.begin(), inputs.end(), [](const Input& i) { return i.kind == Input::Kind::kGif; })) {
  if (depth == 8 && !options.palette_file.empty()) fixed_ = ReadPaletteFile(options.palette_file);
  collect_ = depth == 8 && !keep_indices_ && !fixed_;
}

void ColourPlanner::Add(const Picture& p, size_t index, uint16_t picture_width) {
  const bool first = index == 0;
  if (all_indexed_ && p.indices.empty()) all_indexed_ = false;
  if (all_indexed_ && depth_ == 8 && !fixed_) {
    if (first_table_.empty())
      first_table_.assign(p.palette.begin(), p.palette.end());
    else if (!std::equal(first_table_.begin(), first_table_.end(), p.palette.begin()))
      tables_change_ = true;
    const bool part = p.partial && !first;
    const uint16_t ax = part ? p.changed_x : 0, ay = part ? p.changed_y : 0;
    const uint16_t aw = part ? p.changed_width : p.width, ah = part ? p.changed_height : p.height;
    const uint16_t l = uint16_t((p.width - picture_width) / 2), r = uint16_t(l + picture_width);
    for (uint16_t y = ay; y < ay + ah; ++y)
      for (uint16_t x = std::max(ax, l); x < std::min<uint16_t>(uint16_t(ax + aw), r); ++x)
        used_[p.indices[size_t(y) * p.width + x]] = true;
  }
  if (depth_ == 8 && !keep_indices_ && !exclusive_ && ShowsTransparency(p, picture_width, first)) {
    exclusive_ = true;
    if (!first) {
      // What was set up for the pictures before makes room for the key now.
      if (collect_) exact_.ReserveKey(options_.background);
      if (quantizer_ && !fixed_ && !reserve_) quantizer_->SetMaxColours(255);
      if (fixed_) refix_ = true;
      reserve_ = true;
    }
  }
  if (first) {
    // Whether index 0 goes to the background: the picture does not fill its screen.
    reserve_ = depth_ == 8 && !keep_indices_ && (exclusive_ || !FillsScreen(ScreenFor(p.width, p.height, depth_)));
    if (reserve_ && collect_) {
      if (exclusive_) exact_.ReserveKey(options_.background);
      else exact_.ReserveBackground(options_.background);
    }
    if (fixed_) {
      // A key index named with --palette is the palette's own entry.
      if (reserve_ && !keyed_) {
        PutBackgroundFirst(*fixed_, options_.background, options_.palette_file, exclusive_);
        background_first_ = true;
      }
      quantizer_.emplace(int(fixed_->size() / 3), 2);
      quantizer_->Fix(exclusive_ ? WithoutKey(*fixed_, key_, options_.palette_file) : *fixed_);
    }
  }
  const std::span<const uint8_t> skip = exclusive_ ? p.transparent : std::span<const uint8_t>{};
  // A picture that is the one before counts its colours again, without its pixels.
  const bool again = Unchanged(p) && !first;
  if (fixed_ && !refix_) again ? quantizer_->Repeat() : quantizer_->Add(p.rgb, p.width, p.height, skip);
  if (collect_ && !exact_.Add(p.rgb, p.width, AreaOf(p), p.transparent)) {
    const bool fresh = !quantizer_;
    if (fresh) {
      quantizer_.emplace(reserve_ ? 255 : 256, 2);
      quantized_from_ = index;
    }
    again && !fresh ? quantizer_->Repeat() : quantizer_->Add(p.rgb, p.width, p.height, skip);
  }
}

void ColourPlanner::AddEarlier(const Picture& p, size_t index) {
  Unchanged(p) && index > 0
      ? quantizer_->Repeat()
      : quantizer_->Add(p.rgb, p.width, p.height, exclusive_ ? p.transparent : std::span<const uint8_t>{});
}

bool ColourPlanner::Again() {
  if (!refix_) return false;
  if (!keyed_ && !background_first_) PutBackgroundFirst(*fixed_, options_.background, options_.palette_file, true);
  quantizer_.emplace(int(fixed_->size() / 3), 2);
  quantizer_->Fix(WithoutKey(*fixed_, key_, options_.palette_file));
  return true;
}

void ColourPlanner::AddAgain(const Picture& p, size_t index) {
  const bool again = index > 0 && Unchanged(p);
  again ? quantizer_->Repeat() : quantizer_->Add(p.rgb, p.width, p.height, p.transparent);
}

std::string ColourPlanner::MergeWarning() const {
  if (!collect_ || !exact_.Fits() || exact_.Merged() == 0) return "";
  return std::to_string(exact_.Merged()) + " of its colours show alike with others on the player's " +
         "screen (6 bits a component) and were merged into them, such as " + exact_.MergeExample();
}

ColourPlan ColourPlanner::Finish(uint16_t width, uint16_t picture_width, const std::string& first_name) {
  ColourPlan plan;
  plan.depth = depth_;
  plan.keep_indices = keep_indices_;
  plan.fixed = bool(fixed_);
  plan.quantized = bool(quantizer_);
  plan.reserve = reserve_;
  plan.exclusive = exclusive_;
  plan.key = key_;
  plan.background = options_.background;
  // A quantized palette leaves index 0 to the background when it must be there.
  plan.shift = quantizer_ && !fixed_ && reserve_ ? 1 : 0;
  const uint8_t bg[3] = {uint8_t(options_.background >> 16), uint8_t(options_.background >> 8),
                         uint8_t(options_.background)};
  if (depth_ == 8 && !keep_indices_) {
    Colours colours = quantizer_ ? quantizer_->Palette() : exact_.Palette();
    if (plan.shift) colours.insert(colours.begin(), bg, bg + 3);
    plan.one_palette = ToPalette(colours);
  }
  // The key index: the pictures' palette keeps entry 0 for it; another index takes the
  // background's colour from there, and its own colour moves to the first free entry. A
  // fixed palette is mapped without the key's entry, which keeps its colour (or shows the
  // background, past the palette's end).
  plan.fixed_key = exclusive_ && fixed_ && depth_ == 8;
  plan.fixed_entries = fixed_ ? fixed_->size() / 3 : 0;
  if (plan.fixed_key) {
    plan.one_palette = ToPalette(*fixed_);
    if (size_t(key_) >= plan.fixed_entries) std::copy_n(bg, 3, plan.one_palette.begin() + key_ * 3);
  }
  if (exclusive_ && !fixed_ && depth_ == 8 && !keep_indices_) {
    const size_t used_entries =
        (quantizer_ ? quantizer_->Palette().size() : exact_.Palette().size()) / 3 + size_t(plan.shift);
    if (key_ > 0) {
      if (used_entries >= 256)
        throw Failure(first_name + ": --key-colour " + std::to_string(key_) +
                      ": the pictures use every entry of the palette but the key's; give --key-colour 0");
      if (size_t(key_) < used_entries) plan.key_moves_to = int(used_entries);
      if (plan.key_moves_to >= 0)
        std::copy_n(plan.one_palette.begin() + key_ * 3, 3, plan.one_palette.begin() + plan.key_moves_to * 3);
    }
    for (int at : {0, key_}) std::copy_n(bg, 3, plan.one_palette.begin() + at * 3);
  }
  // The GIF's own tables, one a frame, with its indices. When index 0 must be the
  // background, the tables' colour 0 moves to an index that no picture uses.
  for (int i = 0; i < 256 && plan.free_index < 0; ++i)
    if (!used_[i]) plan.free_index = i;
  plan.per_frame_candidate = !exclusive_ && depth_ == 8 && !keep_indices_ && !fixed_ && all_indexed_ &&
                             tables_change_ && (!reserve_ || plan.free_index >= 0);
  plan.left = uint16_t((width - picture_width) / 2);
  plan.right = uint16_t(plan.left + picture_width);
  return plan;
}

}  // namespace flicpack
