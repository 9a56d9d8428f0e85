// The app's quantizer, in place of libimagequant (GPL-3, not built for the web): median
// cut. The colours of every picture added are counted (at the precision the screen shows,
// `ignored_bits` dropped); as long as there are more than the palette holds, the box of
// colours with the most pixels times its widest side is cut in two at the pixel-weighted
// median of that side; each box's pixel-weighted mean is a palette entry. Mapping takes
// each colour's nearest entry (remembered per colour), or with dithering spreads each
// pixel's error onto its neighbours (Floyd and Steinberg). Where the colours fit, the
// palette is them, exactly. Its palettes are not libimagequant's: a file of more than 256
// colours encodes in the app to other bytes than flicpack's, of much the same look.
#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "palette/quantize.h"

namespace flicpack {
namespace {

struct Counted {
  std::array<uint8_t, 3> rgb;
  uint32_t pixels;
};

struct Box {
  size_t begin, end;  // into the counted colours
  uint64_t pixels = 0;
  int side = 0;       // the widest component
  int width = 0;      // its extent
};

void Measure(const std::vector<Counted>& colours, Box& b) {
  uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  b.pixels = 0;
  for (size_t i = b.begin; i < b.end; ++i) {
    b.pixels += colours[i].pixels;
    for (int c = 0; c < 3; ++c) {
      lo[c] = std::min(lo[c], colours[i].rgb[c]);
      hi[c] = std::max(hi[c], colours[i].rgb[c]);
    }
  }
  b.side = 0;
  b.width = -1;
  for (int c = 0; c < 3; ++c)
    if (hi[c] - lo[c] > b.width) b.width = hi[c] - lo[c], b.side = c;
}

Colours MedianCut(std::vector<Counted> colours, size_t wanted) {
  std::vector<Box> boxes;
  Box all{0, colours.size()};
  Measure(colours, all);
  boxes.push_back(all);
  while (boxes.size() < wanted) {
    // The box that costs the most: many pixels spread far.
    size_t worst = boxes.size();
    double cost = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      double c = double(b.pixels) * b.width;
      if (b.end - b.begin > 1 && c > cost) cost = c, worst = i;
    }
    if (worst == boxes.size()) break;
    Box b = boxes[worst];
    const int side = b.side;
    std::sort(colours.begin() + long(b.begin), colours.begin() + long(b.end),
              [side](const Counted& x, const Counted& y) { return x.rgb[side] < y.rgb[side]; });
    uint64_t half = b.pixels / 2, seen = 0;
    size_t cut = b.begin + 1;
    for (size_t i = b.begin; i < b.end - 1; ++i) {
      seen += colours[i].pixels;
      cut = i + 1;
      if (seen >= half) break;
    }
    Box first{b.begin, cut}, second{cut, b.end};
    Measure(colours, first);
    Measure(colours, second);
    boxes[worst] = first;
    boxes.push_back(second);
  }
  Colours palette;
  for (const Box& b : boxes) {
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = b.begin; i < b.end; ++i)
      for (int c = 0; c < 3; ++c) sum[c] += uint64_t(colours[i].rgb[c]) * colours[i].pixels;
    for (int c = 0; c < 3; ++c) palette.push_back(uint8_t((sum[c] + b.pixels / 2) / std::max<uint64_t>(1, b.pixels)));
  }
  return palette;
}

uint32_t Key(const uint8_t* rgb) { return uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]; }

}  // namespace

struct Quantizer::Impl {
  int max_colours;
  int ignored_bits;
  std::unordered_map<uint32_t, uint32_t> counts;
  // The last picture's own counts, for Repeat().
  std::vector<std::pair<uint32_t, uint32_t>> last;
  Colours palette;
  bool built = false;
  std::unordered_map<uint32_t, uint8_t> nearest;

  uint8_t Nearest(int r, int g, int b) {
    uint32_t key = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    auto it = nearest.find(key);
    if (it != nearest.end()) return it->second;
    int best = 0;
    long best_distance = -1;
    for (size_t i = 0; i < palette.size() / 3; ++i) {
      long dr = r - palette[i * 3], dg = g - palette[i * 3 + 1], db = b - palette[i * 3 + 2];
      long d = dr * dr * 2 + dg * dg * 4 + db * db * 3;
      if (best_distance < 0 || d < best_distance) best_distance = d, best = int(i);
    }
    nearest.emplace(key, uint8_t(best));
    return uint8_t(best);
  }
};

Quantizer::Quantizer(int max_colours, int ignored_bits) : impl_(new Impl{max_colours, ignored_bits, {}, {}, {}, false, {}}) {}
Quantizer::~Quantizer() = default;

void Quantizer::Add(std::span<const uint8_t> rgb, uint16_t width, uint16_t height, std::span<const uint8_t> skip) {
  const size_t n = std::min(rgb.size() / 3, size_t(width) * height);
  const uint8_t mask = uint8_t(0xFF << impl_->ignored_bits);
  const bool skips = skip.size() >= n;
  std::unordered_map<uint32_t, uint32_t> picture;
  for (size_t i = 0; i < n; ++i) {
    if (skips && skip[i]) continue;
    const uint8_t c[3] = {uint8_t(rgb[i * 3] & mask), uint8_t(rgb[i * 3 + 1] & mask), uint8_t(rgb[i * 3 + 2] & mask)};
    ++picture[Key(c)];
  }
  impl_->last.assign(picture.begin(), picture.end());
  for (const auto& [key, count] : impl_->last) impl_->counts[key] += count;
}

void Quantizer::Repeat() {
  for (const auto& [key, count] : impl_->last) impl_->counts[key] += count;
}

void Quantizer::SetMaxColours(int max_colours) { impl_->max_colours = max_colours; }

void Quantizer::Fix(const Colours& colours) {
  impl_->palette = colours;
  impl_->built = true;
}

const Colours& Quantizer::Palette() {
  if (impl_->built) return impl_->palette;
  std::vector<Counted> colours;
  colours.reserve(impl_->counts.size());
  for (const auto& [key, pixels] : impl_->counts)
    colours.push_back(Counted{{uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)}, pixels});
  // One order whatever the table's: the same pictures give the same palette.
  std::sort(colours.begin(), colours.end(), [](const Counted& a, const Counted& b) { return a.rgb < b.rgb; });
  const size_t wanted = size_t(std::clamp(impl_->max_colours, 1, 256));
  if (colours.size() <= wanted) {
    for (const Counted& c : colours) impl_->palette.insert(impl_->palette.end(), c.rgb.begin(), c.rgb.end());
  } else {
    impl_->palette = MedianCut(std::move(colours), wanted);
  }
  if (impl_->palette.empty()) impl_->palette = {0, 0, 0};
  impl_->built = true;
  return impl_->palette;
}

void Quantizer::Map(std::span<const uint8_t> rgb, uint16_t width, uint16_t height, bool dither,
                    std::vector<uint8_t>& indices) {
  Palette();
  indices.assign(size_t(width) * height, 0);
  if (!dither) {
    for (size_t i = 0; i < indices.size() && i * 3 + 2 < rgb.size(); ++i)
      indices[i] = impl_->Nearest(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
    return;
  }
  // The error of each pixel, carried to the pixels right of it and below it.
  std::vector<int> error(size_t(width + 2) * 2 * 3, 0);
  for (uint16_t y = 0; y < height; ++y) {
    int* here = error.data() + size_t(y & 1) * (width + 2) * 3;
    int* below = error.data() + size_t((y + 1) & 1) * (width + 2) * 3;
    std::fill(below, below + size_t(width + 2) * 3, 0);
    for (uint16_t x = 0; x < width; ++x) {
      const size_t i = size_t(y) * width + x;
      int want[3];
      for (int c = 0; c < 3; ++c) want[c] = std::clamp(int(rgb[i * 3 + c]) + here[(x + 1) * 3 + c] / 16, 0, 255);
      const uint8_t k = impl_->Nearest(want[0], want[1], want[2]);
      indices[i] = k;
      for (int c = 0; c < 3; ++c) {
        const int e = want[c] - impl_->palette[k * 3 + c];
        here[(x + 2) * 3 + c] += e * 7;
        below[x * 3 + c] += e * 3;
        below[(x + 1) * 3 + c] += e * 5;
        below[(x + 2) * 3 + c] += e;
      }
    }
  }
}

void QuantizePicture(std::span<const uint8_t> rgb, uint16_t width, uint16_t height, bool dither,
                     std::vector<uint8_t>& indices, Colours& palette) {
  Quantizer q(256);
  q.Add(rgb, width, height);
  palette = q.Palette();
  q.Map(rgb, width, height, dither, indices);
}

}  // namespace flicpack
