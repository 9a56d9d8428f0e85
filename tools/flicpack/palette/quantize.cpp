#include "palette/quantize.h"

#include <libimagequant.h>

#include <algorithm>
#include <string>

#include "services/files.h"

// libimagequant runs its loops on OpenMP threads. On flicpack's pictures (a few hundred
// thousand pixels at a time) they cost more than they save, and on a shared machine they
// spin on every core; one thread gives the same palette faster. The call is reached weakly,
// so that a libimagequant built without OpenMP needs nothing more.
extern "C" void omp_set_num_threads(int) __attribute__((weak));

namespace flicpack {

namespace {

void OneThread() {
  if (omp_set_num_threads) omp_set_num_threads(1);
}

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
  // Without dithering each colour goes to its nearest palette entry. When the screen shows
  // 6 bits a component, colours are looked up by those bits: an animation has far fewer of
  // them than pixels, and the search runs once for each.
  std::vector<int16_t> nearest;
  // With low bits ignored, the first pass counts colours by the bits that are shown and
  // hands libimagequant the counts once: far cheaper than a histogram made picture by
  // picture, and the same colours.
  int ignored_bits = 0;
  std::vector<uint32_t> counts;
  // The last picture's own counts, colour by colour, for Repeat(); `seen` marks where in
  // `last` a colour of the picture being counted stands (plus one).
  std::vector<std::pair<uint32_t, uint32_t>> last;
  std::vector<uint32_t> seen;
  bool have_last = false;
  // Without low bits ignored: the last picture's image, handed to libimagequant again.
  std::vector<uint8_t> last_rgb;
  uint16_t last_width = 0, last_height = 0;

  uint8_t Nearest(const uint8_t* c) {
    uint32_t key = Key6(c);
    int16_t& slot = nearest[key];
    if (slot >= 0) return uint8_t(slot);
    long best = -1;
    for (size_t i = 0; i + 2 < palette.size(); i += 3) {
      long dr = long(c[0]) - palette[i], dg = long(c[1]) - palette[i + 1], db = long(c[2]) - palette[i + 2];
      long d = dr * dr + dg * dg + db * db;
      if (best < 0 || d < best) best = d, slot = int16_t(i / 3);
    }
    return uint8_t(slot);
  }

  ~Impl() {
    if (result) liq_result_destroy(result);
    if (histogram) liq_histogram_destroy(histogram);
    if (attr) liq_attr_destroy(attr);
  }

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
  OneThread();
  impl_->attr = liq_attr_create();
  if (!impl_->attr) throw std::bad_alloc();
  Check(liq_set_max_colors(impl_->attr, std::clamp(max_colours, 2, 256)), "colours");
  if (ignored_bits > 0) Check(liq_set_min_posterization(impl_->attr, ignored_bits), "bits");
  if (ignored_bits == 2) {
    impl_->ignored_bits = 2;
    impl_->counts.assign(1 << 18, 0);
  }
  impl_->histogram = liq_histogram_create(impl_->attr);
  if (!impl_->histogram) throw std::bad_alloc();
}

Quantizer::~Quantizer() = default;

void Quantizer::Add(std::span<const uint8_t> rgb, uint16_t width, uint16_t height, std::span<const uint8_t> skip) {
  Impl& m = *impl_;
  m.have_last = true;
  if (!m.counts.empty()) {
    const size_t n = std::min(rgb.size() / 3, size_t(width) * height);
    const bool skips = skip.size() >= n;
    if (m.seen.empty()) m.seen.assign(m.counts.size(), 0);
    m.last.clear();
    // Runs of one colour, the usual case, are counted as runs.
    uint32_t run_key = 0, run = 0;
    auto count_run = [&m, &run_key, &run] {
      if (run == 0) return;
      uint32_t& at = m.seen[run_key];
      if (at == 0) {
        m.last.emplace_back(run_key, 0);
        at = uint32_t(m.last.size());
      }
      m.last[at - 1].second += run;
    };
    for (size_t i = 0; i < n; ++i) {
      if (skips && skip[i]) continue;
      const uint32_t key = Key6(&rgb[i * 3]);
      if (key == run_key && run > 0) {
        ++run;
        continue;
      }
      count_run();
      run_key = key;
      run = 1;
    }
    count_run();
    for (const auto& [key, count] : m.last) {
      m.seen[key] = 0;
      m.counts[key] = uint32_t(std::min<uint64_t>(uint64_t(m.counts[key]) + count, UINT32_MAX));
    }
    return;
  }
  m.last_rgb.assign(rgb.begin(), rgb.end());
  m.last_width = width;
  m.last_height = height;
  liq_image* image = impl_->Image(rgb, width, height);
  liq_error status = liq_histogram_add_image(impl_->histogram, impl_->attr, image);
  liq_image_destroy(image);
  Check(status, "histogram");
}

void Quantizer::Repeat() {
  Impl& m = *impl_;
  if (!m.have_last) throw Failure("colour quantization failed (a picture repeated before any)");
  if (!m.counts.empty()) {
    for (const auto& [key, count] : m.last)
      m.counts[key] = uint32_t(std::min<uint64_t>(uint64_t(m.counts[key]) + count, UINT32_MAX));
    return;
  }
  const std::vector<uint8_t> rgb = m.last_rgb;
  Add(rgb, m.last_width, m.last_height);
}

void Quantizer::SetMaxColours(int max_colours) {
  Check(liq_set_max_colors(impl_->attr, std::clamp(max_colours, 2, 256)), "colours");
}

void Quantizer::Fix(const Colours& colours) {
  Impl& m = *impl_;
  m.fixed = colours;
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
  Check(liq_set_quality(m.attr, 0, 100), "quality");
  if (!m.counts.empty()) {
    std::vector<liq_histogram_entry> entries;
    auto widen = [](uint32_t v) { return uint8_t(v << 2 | v >> 4); };
    for (uint32_t key = 0; key < m.counts.size(); ++key)
      if (m.counts[key])
        entries.push_back(liq_histogram_entry{
            liq_color{widen(key >> 12), widen((key >> 6) & 63), widen(key & 63), 255}, m.counts[key]});
    m.counts.clear();
    m.counts.shrink_to_fit();
    if (!entries.empty())
      Check(liq_histogram_add_colors(m.histogram, m.attr, entries.data(), int(entries.size()), 0), "histogram");
  }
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
  Palette();
  if (!dither && m.ignored_bits == 2) {
    if (m.nearest.empty()) m.nearest.assign(1 << 18, -1);
    const size_t n = size_t(width) * height;
    if (rgb.size() < n * 3) throw Failure("colour quantization failed (a short picture)");
    indices.resize(n);
    for (size_t i = 0; i < n; ++i) indices[i] = m.Nearest(&rgb[i * 3]);
    return;
  }
  Check(liq_set_dithering_level(m.result, dither ? 1.0f : 0.0f), "dithering");
  liq_image* image = m.Image(rgb, width, height);
  indices.resize(size_t(width) * height);
  liq_error status = liq_write_remapped_image(m.result, image, indices.data(), indices.size());
  liq_image_destroy(image);
  Check(status, "remapping");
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
