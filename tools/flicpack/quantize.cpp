/*
 * Reduces RGB pictures to a palette of at most 256 colours with libimagequant. Add collects the
 * colours of any number of pictures in one histogram, Palette builds the shared palette from them
 * once, and Map writes a picture as indices into it. The first call of Palette or Map settles the
 * result, so Add and Fix have to come before it. With Fix the caller's own colours are the
 * palette, and the library's indices are translated to them.
 */
#include "quantize.h"

#include <libimagequant.h>

#include <algorithm>
#include <string>

#include "files.h"

namespace flicpack {

namespace {

void Check(liq_error status, const char* what) {
  if (status == LIQ_OK) return;
  if (status == LIQ_OUT_OF_MEMORY) throw std::bad_alloc();
  throw Failure(std::string("colour quantization failed (") + what + ", libimagequant error " +
                std::to_string(int(status)) + ")");
}

}  // namespace

struct Quantizer::Impl {
  liq_attr* attr = nullptr;
  liq_histogram* histogram = nullptr;
  liq_result* result = nullptr;
  Colours palette;
  Colours fixed;
  // A result index -> the fixed palette's index, when the palette is fixed.
  std::vector<uint8_t> to_fixed;
  std::vector<uint8_t> rgba;  // the picture handed to libimagequant

  // The checks are needed because the constructor can throw halfway, and result stays null until
  // the palette is built.
  ~Impl() {
    if (result) liq_result_destroy(result);
    if (histogram) liq_histogram_destroy(histogram);
    if (attr) liq_attr_destroy(attr);
  }

  // The library keeps a pointer to the pixels instead of copying them, so rgba must stay untouched
  // while the image lives. The caller destroys the image before asking for another.
  liq_image* Image(std::span<const uint8_t> rgb, uint16_t width, uint16_t height) {
    size_t n = size_t(width) * height;
    if (rgb.size() < n * 3) throw Failure("colour quantization failed (a short picture)");
    rgba.resize(n * 4);
    const uint8_t* s = rgb.data();
    uint8_t* d = rgba.data();
    for (size_t i = 0; i < n; ++i, s += 3, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      d[3] = 255;
    }
    liq_image* image = liq_image_create_rgba(attr, rgba.data(), width, height, 0);
    if (!image) throw Failure("colour quantization failed (a picture it does not take)");
    return image;
  }
};

Quantizer::Quantizer(int max_colours, int ignored_bits) : impl_(std::make_unique<Impl>()) {
  impl_->attr = liq_attr_create();
  if (!impl_->attr) throw std::bad_alloc();
  // libimagequant accepts 2 to 256 colours, so a request for 1 becomes 2.
  Check(liq_set_max_colors(impl_->attr, std::clamp(max_colours, 2, 256)), "colours");
  if (ignored_bits > 0) Check(liq_set_min_posterization(impl_->attr, ignored_bits), "bits");
  impl_->histogram = liq_histogram_create(impl_->attr);
  if (!impl_->histogram) throw std::bad_alloc();
}

Quantizer::~Quantizer() = default;

void Quantizer::Add(std::span<const uint8_t> rgb, uint16_t width, uint16_t height) {
  liq_image* image = impl_->Image(rgb, width, height);
  liq_error status = liq_histogram_add_image(impl_->histogram, impl_->attr, image);
  // Destroyed before the check, which may throw and would otherwise leak it. Map does the same.
  liq_image_destroy(image);
  Check(status, "histogram");
}

void Quantizer::Fix(const Colours& colours) {
  Impl& m = *impl_;
  m.fixed = colours;
  // Three bytes make a colour and an incomplete one at the end is skipped: 7 bytes give 2 colours.
  for (size_t i = 0; i + 2 < colours.size(); i += 3)
    Check(liq_histogram_add_fixed_color(m.histogram, liq_color{colours[i], colours[i + 1], colours[i + 2], 255}, 0),
          "fixed colour");
  Check(liq_set_max_colors(m.attr, std::clamp(int(colours.size() / 3), 2, 256)), "colours");
  // Posterizing would move the fixed colours themselves.
  Check(liq_set_min_posterization(m.attr, 0), "bits");
}

const Colours& Quantizer::Palette() {
  Impl& m = *impl_;
  if (m.result) return m.palette;
  // A minimum quality of 0 keeps the library from refusing a palette for being too poor.
  Check(liq_set_quality(m.attr, 0, 100), "quality");
  Check(liq_histogram_quantize(m.histogram, m.attr, &m.result), "palette");
  // Remapping refines a copy of the palette for that picture alone; every picture here
  // shares the palette built from all of them, and is mapped against it as it stands.
  const liq_palette* p = liq_get_palette(m.result);
  m.palette.clear();
  for (unsigned i = 0; i < p->count; ++i) {
    m.palette.push_back(p->entries[i].r);
    m.palette.push_back(p->entries[i].g);
    m.palette.push_back(p->entries[i].b);
  }
  if (!m.fixed.empty()) {
    // The library's palette has its own order, so each entry is matched to the nearest fixed
    // colour by squared distance. With black and (255, 0, 0) fixed, an entry (250, 10, 0) is 62600
    // from the first and 125 from the second, so it gets index 1. On a tie the earlier colour
    // wins.
    m.to_fixed.assign(p->count, 0);
    for (unsigned i = 0; i < p->count; ++i) {
      long best = -1;
      for (size_t f = 0; f + 2 < m.fixed.size(); f += 3) {
        long d = 0;
        for (int c = 0; c < 3; ++c) {
          long e = long(m.palette[i * 3 + c]) - m.fixed[f + c];
          d += e * e;
        }
        if (best < 0 || d < best) best = d, m.to_fixed[i] = uint8_t(f / 3);
      }
    }
    m.palette = m.fixed;
  }
  return m.palette;
}

void Quantizer::Map(std::span<const uint8_t> rgb, uint16_t width, uint16_t height, bool dither,
                    std::vector<uint8_t>& indices) {
  Impl& m = *impl_;
  // Makes sure m.result and to_fixed exist before they are used below.
  Palette();
  Check(liq_set_dithering_level(m.result, dither ? 1.0f : 0.0f), "dithering");
  liq_image* image = m.Image(rgb, width, height);
  indices.resize(size_t(width) * height);
  liq_error status = liq_write_remapped_image(m.result, image, indices.data(), indices.size());
  liq_image_destroy(image);
  Check(status, "remapping");
  // Until here the indices refer to the library's palette, not to the one that Palette returns.
  if (!m.to_fixed.empty())
    for (uint8_t& i : indices) i = m.to_fixed[i];
}

void QuantizePicture(std::span<const uint8_t> rgb, uint16_t width, uint16_t height, bool dither,
                     std::vector<uint8_t>& indices, Colours& palette) {
  Quantizer q;
  q.Add(rgb, width, height);
  palette = q.Palette();
  q.Map(rgb, width, height, dither, indices);
}

}  // namespace flicpack
