#include "encode/picture_mapping.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "flic/error.h"
#include "services/cli.h"

namespace flicpack {

namespace enc = flicrun::encode;

PictureMapper::PictureMapper(ColourPlanner& colours, const ColourPlan& plan, bool dither, bool per_frame)
    : colours_(colours), plan_(plan), dither_(dither), per_frame_(per_frame) {}

void PictureMapper::Map(const Picture& p, size_t index, std::vector<uint8_t>& picture, enc::Palette& palette,
                        enc::PictureArea& changed) {
  const ColourPlan& c = plan_;
  Quantizer* quantizer = colours_.quantizer();
  const size_t n = size_t(p.width) * p.height;
  const bool whole = !p.partial || index == 0;
  const uint16_t ax = whole ? 0 : p.changed_x, ay = whole ? 0 : p.changed_y;
  const uint16_t aw = whole ? p.width : p.changed_width, ah = whole ? p.height : p.changed_height;
  // The changed rectangle where only that is mapped anew, else all of it.
  changed = {0, 0, p.width, p.height};
  if (c.depth != 8 || c.keep_indices || (!per_frame_ && !quantizer)) changed = {ax, ay, aw, ah};
  // The picture before, unchanged (an empty frame): mapped as it was. Not so a GIF
  // frame's own table, which may change where its pixels do not.
  const bool again = !whole && !per_frame_ && Unchanged(p);
  if (again) changed = {0, 0, 0, 0};
  const uint8_t bg[3] = {uint8_t(c.background >> 16), uint8_t(c.background >> 8), uint8_t(c.background)};
  if (c.depth == 8 && again) {
    // `picture` and `palette` hold it already.
  } else if (c.depth == 8) {
    if (c.keep_indices) {
      // A flic's picture that changed only a rectangle (or nothing: an empty frame)
      // kept its colours too: only the rectangle is taken anew.
      if (whole) {
        picture.assign(p.indices.begin(), p.indices.end());
      } else {
        for (uint16_t y = ay; y < ay + ah; ++y)
          std::copy_n(&p.indices[size_t(y) * p.width + ax], aw, &picture[size_t(y) * p.width + ax]);
      }
      std::copy_n(p.palette.begin(), 768, palette.begin());
    } else if (per_frame_) {
      picture.assign(p.indices.begin(), p.indices.end());
      std::copy_n(p.palette.begin(), 768, palette.begin());
      if (c.reserve) {
        if (c.free_index > 0) {
          std::copy_n(p.palette.begin(), 3, palette.begin() + c.free_index * 3);
          for (uint16_t y = 0; y < p.height; ++y)
            for (uint16_t x = c.left; x < c.right; ++x)
              if (uint8_t& i = picture[size_t(y) * p.width + x]; i == 0) i = uint8_t(c.free_index);
        }
        std::copy_n(bg, 3, palette.begin());
      }
    } else if (quantizer) {
      quantizer->Map(p.rgb, p.width, p.height, dither_, picture);
      // A palette built over all pictures may hold colours that no pixel is
      // mapped to: the count names the colours shown.
      const bool skip = c.exclusive && !p.transparent.empty();
      for (size_t i = 0; i < n; ++i)
        if (!skip || !p.transparent[i]) mapped_[picture[i]] = true;
      if (c.shift)
        for (uint8_t& i : picture) ++i;
      // The fixed palette's entries after the key's, which it was mapped without.
      if (c.fixed_key && size_t(c.key) < c.fixed_entries)
        for (uint8_t& i : picture)
          if (i >= c.key) ++i;
    } else {
      colours_.exact().Map(p.rgb, p.width, p.height,
                           whole ? ColourArea{0, 0, p.width, p.height}
                                 : ColourArea{p.changed_x, p.changed_y, p.changed_width, p.changed_height},
                           picture);
    }
  }
  if (c.exclusive && c.depth == 8 && !c.keep_indices) {
    // The transparent pixels take the key; where the pictures' palette kept entry 0
    // for it, another key and the colour there change places.
    const uint8_t to = uint8_t(c.key), from = c.fixed ? to : 0;
    const bool clear = !p.transparent.empty();
    for (uint16_t y = changed.y; y < changed.y + changed.height; ++y)
      for (size_t i = size_t(y) * p.width + changed.x, end = i + changed.width; i < end; ++i) {
        uint8_t& v = picture[i];
        if (clear && p.transparent[i]) v = from;
        if (from != to) {
          if (v == 0) v = to;
          else if (v == to && c.key_moves_to >= 0) v = uint8_t(c.key_moves_to);
        }
      }
  }
}

EncodedPictures EncodePictures(PictureStream& stream, ColourPlanner& colours, const ColourPlan& plan,
                               const enc::EncodeSettings& settings, const enc::TimingPlan& timing, bool dither,
                               bool per_frame, const std::string& first_name,
                               const std::function<void(double)>& progress) {
  std::optional<enc::FlicEncoder> encoder;
  try {
    encoder.emplace(settings);
  } catch (const std::invalid_argument& e) {
    throw Failure(first_name + ": " + e.what());
  }
  PictureMapper mapper(colours, plan, dither, per_frame);
  enc::Palette palette = plan.one_palette;
  std::vector<uint8_t> picture;
  size_t index = 0;
  stream.Each(
      [&](const Picture& p) {
        if (index >= timing.holds.size()) throw Failure(p.input->path + ": reads differently the second time");
        enc::PictureArea changed;
        mapper.Map(p, index, picture, palette, changed);
        try {
          // Direct colour goes in as RGB: the encoder turns it into the screen's layout.
          const bool wait = !timing.no_wait[index];
          if (plan.depth == 8) encoder->Add(picture, palette, changed, wait);
          else encoder->AddRgb(p.rgb, changed, wait);
          // A picture held for longer repeats itself: nothing changes.
          for (uint32_t r = 1; r < timing.holds[index]; ++r) {
            if (plan.depth == 8) encoder->Add(picture, palette, enc::PictureArea{});
            else encoder->AddRgb(p.rgb, enc::PictureArea{});
          }
        } catch (const std::invalid_argument& e) {
          throw Failure(p.Where() + ": " + e.what());
        }
        ++index;
        return true;
      },
      progress, false);
  if (index != timing.holds.size()) throw Failure(first_name + ": reads differently the second time");
  EncodedPictures out;
  out.frames = encoder->Frames();
  out.flic = encoder->Finish();
  out.mapped = mapper.Mapped();
  return out;
}

}  // namespace flicpack
