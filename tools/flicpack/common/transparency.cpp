/*
 * Turns the text of --transparent into at most one key colour and, for a palette index, repaints
 * that index's pixels in it. The constructor settles the kind, and a colour is its own key at
 * once. Prepare() must run before the export for an index or auto, since it finds their key by
 * rendering. For an index, each exported picture then goes through Apply(), which reads the
 * indices of the screen just rendered.
 */
#include "common/transparency.h"

#include <cstdio>
#include <cstring>

#include "services/cli.h"
#include "services/files.h"

namespace flicpack {

namespace {

std::string Hex(uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", unsigned(rgb & 0xFFFFFF));
  return text;
}

}  // namespace

Transparency::Transparency(const std::string& value, std::string input)
    : value_text_(value), input_(std::move(input)) {
  if (value.empty()) return;
  std::string v = value[0] == '#' ? value.substr(1) : value;
  // The length is tested before std::stoul, so a long run of digits cannot overflow it. 255 is an
  // index, 000255 a colour by its six digits, and #255 neither, so it is refused.
  const bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
  if (v == "auto") {
    kind_ = Kind::kAuto;
  } else if (digits && v.size() <= 3 && std::stoul(v) <= 255 && value[0] != '#') {
    kind_ = Kind::kIndex;
    value_ = uint32_t(std::stoul(v));
  } else if (v.size() == 6 && v.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
    kind_ = Kind::kColour;
    value_ = uint32_t(std::stoul(v, nullptr, 16));
    key_ = value_;
  } else {
    throw UsageError("--transparent " + value + ": expected a palette index (0 to 255), a colour RRGGBB or auto");
  }
}

void Transparency::Prepare(const ExportedAnimation& file, RenderOptions options, const Rect& crop) {
  if (kind_ == Kind::kAuto) {
    std::optional<uint32_t> corners;
    bool agree = false, seen = false;
    options.indices = nullptr;
    file.Render(options, [&](const flicrun::Picture& screen, uint32_t, uint32_t) {
      if (seen) return;
      // Rendering goes on after the first frame, but later calls return at once.
      seen = true;
      const Rect r = crop.width ? crop : Rect{0, 0, screen.width, screen.height};
      auto at = [&](uint32_t x, uint32_t y) { return PixelAt(&screen.rgb[(size_t(y) * screen.width + x) * 3]); };
      // The last column and row are inclusive: a crop at x 10, 5 wide, ends at 14.
      const uint32_t x1 = r.x + r.width - 1u, y1 = r.y + r.height - 1u;
      const uint32_t c = at(r.x, r.y);
      agree = at(x1, r.y) == c && at(r.x, y1) == c && at(x1, y1) == c;
      corners = c;
    });
    // With no frame shown there are no corners to compare, and the key stays unset.
    if (!seen) return;
    if (agree) {
      key_ = corners;
      std::fprintf(stderr, "%s%s: --transparent auto: the corners show %s, which is made transparent\n",
                   MessagePrefix().c_str(), input_.c_str(), Hex(*corners).c_str());
    } else {
      std::fprintf(stderr, "%s%s: --transparent auto: the four corners differ, so nothing is made transparent\n",
                   MessagePrefix().c_str(), input_.c_str());
    }
    return;
  }
  if (kind_ != Kind::kIndex) return;
  // The colours that pixels of other indices show, in every frame.
  std::vector<bool> shown(1u << 24);
  std::optional<uint32_t> own;
  options.indices = &indices_;
  // A frame that is the picture before shows nothing new.
  options.same = [](const flicrun::Picture&, uint32_t, uint32_t) {};
  file.Render(options, [&](const flicrun::Picture& screen, uint32_t, uint32_t) {
    if (indices_.empty())
      throw Failure(input_ + ": --transparent " + value_text_ +
                    " names a palette index, and the player shows this animation in direct colour; name a colour RRGGBB");
    for (size_t i = 0, n = indices_.size(); i < n; ++i) {
      const uint32_t c = PixelAt(&screen.rgb[i * 3]);
      if (indices_[i] == value_) {
        // The first colour seen for the index is preferred as key; it may show others later.
        if (!own) own = c;
      } else {
        shown[c] = true;
      }
    }
  });
  // The index's own colour where no other pixel shows it, else the first colour none shows.
  uint32_t key = own.value_or(0);
  // The test comes before the step, so the loop stops on the first free colour: if the index's own
  // colour, 0 and 1 are shown but 2 is not, key ends at 2. With none free it ends at FFFFFF, which
  // the next line catches.
  for (uint32_t c = 0; shown[key] && c < (1u << 24); ++c) key = c;
  if (shown[key]) throw Failure(input_ + ": every colour is shown, so none is left to stand for transparent pixels");
  key_ = key;
}

void Transparency::Apply(flicrun::Picture& part, uint16_t screen_width, const Rect& crop) const {
  if (kind_ != Kind::kIndex || !key_) return;
  if (indices_.empty())
    throw Failure(input_ + ": --transparent " + value_text_ +
                  " names a palette index, and the player shows this animation in direct colour; name a colour RRGGBB");
  const Rect r = crop.width ? crop : Rect{0, 0, part.width, part.height};
  const uint8_t key[3] = {uint8_t(*key_ >> 16), uint8_t(*key_ >> 8), uint8_t(*key_)};
  for (uint16_t y = 0; y < r.height; ++y) {
    // Indices cover the whole screen while the part starts at the crop's corner: on a screen 320
    // wide, a crop at 10, 5 starts at index 5 * 320 + 10 = 1610.
    const uint8_t* idx = indices_.data() + size_t(r.y + y) * screen_width + r.x;
    uint8_t* px = part.rgb.data() + size_t(y) * part.width * 3;
    for (uint16_t x = 0; x < r.width; ++x, px += 3)
      if (idx[x] == value_) std::memcpy(px, key, 3);
  }
}

}  // namespace flicpack
