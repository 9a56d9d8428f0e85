#include "platform/sdl/sdl_surface.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/pc/window_shape.h"

namespace flicrun {
namespace {

// The pixels [first, end) of two lines of words from the first that differs to the last
// that differs; first == n when the lines are the same. One pass, no early exit: four
// words a step where the processor compares them so.
struct Difference {
  uint32_t first, end;
};

Difference FindDifference(const uint32_t* a, const uint32_t* b, uint32_t n) {
  if (std::memcmp(a, b, size_t(n) * 4) == 0) return {n, n};
  uint32_t first = n, end = 0, x = 0;
#if defined(__SSE2__)
  for (; x + 4 <= n; x += 4) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    const unsigned same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi32(va, vb)));
    if (same != 0xFFFF) {
      const unsigned differ = ~same & 0xFFFF;
      if (first == n) first = x + unsigned(__builtin_ctz(differ)) / 4;
      end = x + (31 - unsigned(__builtin_clz(differ))) / 4 + 1;
    }
  }
#endif
  for (; x < n; ++x)
    if (a[x] != b[x]) {
      if (first == n) first = x;
      end = x + 1;
    }
  return {first, end};
}

}  // namespace

SurfacePainter::Painted SurfacePainter::Paint(const PcDisplay& display, const SDL_Surface& surface,
                                              bool redraw_all, std::vector<SDL_Rect>& rects) {
  const uint16_t width = display.Width(), height = display.Height();
  const size_t picture = size_t(width) * height;
  const int out_w = surface.w, out_h = surface.h;
  const PictureArea area = PlacePicture(width, height, out_w, out_h);
  const SDL_Rect dest{area.x, area.y, area.width, area.height};
  // Unscaled, the picture goes straight into the window's memory, and no copy of it is kept.
  const bool direct = dest.w == int(width) && dest.h == int(height);
  const bool whole = redraw_all || (!direct && shown_.size() != picture) || shown_surface_ != &surface ||
                     shown_width_ != width || shown_height_ != height || shown_out_w_ != out_w ||
                     shown_out_h_ != out_h;
  if (dest.w <= 0 || dest.h <= 0) return Painted::kNothing;
  columns_.resize(size_t(dest.w));
  for (int x = 0; x < dest.w; ++x) columns_[size_t(x)] = uint32_t(int64_t(x) * width / dest.w);
  uint8_t* const pixels = static_cast<uint8_t*>(surface.pixels);
  const size_t pitch = size_t(surface.pitch);

  if (whole) {
    for (int y = 0; y < out_h; ++y) {
      uint8_t* row = pixels + pitch * size_t(y);
      if (y < dest.y || y >= dest.y + dest.h) {
        std::memset(row, 0, size_t(out_w) * 4);
      } else {
        std::memset(row, 0, size_t(dest.x) * 4);
        std::memset(row + size_t(dest.x + dest.w) * 4, 0, size_t(out_w - dest.x - dest.w) * 4);
      }
    }
  }
  // Only the lines that changed since the last picture are taken. Scaled, they come a band at a
  // time, each line held against the one shown, as the window's rows multiply every byte
  // that changes. Window rows dest.y + r show picture line r * height / dest.h: line L the
  // rows from ceil(L * dest.h / height) on; columns likewise.
  constexpr uint16_t kBand = 16;
  display.TakeChangedLines(bands_);
  if (whole) {
    if (direct)
      shown_.clear();
    else
      shown_.assign(picture, 0);
    bands_.assign(1, LineBand{0, height});
  }
  band_.resize(size_t(width) * kBand);
  rects.clear();
  auto first_row = [&](uint32_t line) { return int((int64_t(line) * dest.h + height - 1) / height); };
  auto first_column = [&](uint32_t x) { return int((int64_t(x) * dest.w + width - 1) / width); };
  if (direct) {
    // Unscaled: the changed lines go straight into the window's memory and are handed
    // over as they are. Holding them against what is shown would read as much memory
    // again as the window system is spared.
    for (const LineBand& written : bands_) {
      display.SnapshotXrgb(pixels + pitch * size_t(dest.y + written.first) + size_t(dest.x) * 4, pitch,
                            written.first, written.count);
      rects.push_back(SDL_Rect{dest.x, dest.y + written.first, dest.w, written.count});
    }
  } else {
    for (const LineBand& written : bands_)
    for (uint32_t first = written.first; first < uint32_t(written.first) + written.count; first += kBand) {
      const uint32_t lines = std::min<uint32_t>(kBand, uint32_t(written.first) + written.count - first);
      display.SnapshotXrgb(reinterpret_cast<uint8_t*>(band_.data()), size_t(width) * 4,
                            uint16_t(first), uint16_t(lines));
      // Of each changed line only the pixels from its first change to its last are drawn;
      // the band's lines go to the window system as one rectangle around them all.
      int band_top = -1, band_end = 0, left = dest.w, right = 0;
      for (uint32_t i = 0; i < lines; ++i) {
        const uint32_t line = first + i;
        const uint32_t* src = band_.data() + size_t(i) * width;
        uint32_t* kept = shown_.data() + size_t(line) * width;
        uint32_t x0 = 0, x1 = width;  // the pixels [x0, x1) differ at their ends
        if (!whole) {
          const Difference d = FindDifference(src, kept, width);
          if (d.first == width) continue;
          x0 = d.first;
          x1 = d.end;
        }
        std::memcpy(kept + x0, src + x0, size_t(x1 - x0) * 4);
        const int begin = first_row(line), end = first_row(line + 1);
        if (end <= begin) continue;
        const int c0 = first_column(x0), c1 = first_column(x1);
        if (c1 <= c0) continue;
        uint32_t* out = reinterpret_cast<uint32_t*>(pixels + pitch * size_t(dest.y + begin)) + dest.x;
        if (dest.w == int(width)) {
          std::memcpy(out + c0, src + c0, size_t(c1 - c0) * 4);
        } else {
          for (int x = c0; x < c1; ++x) out[x] = src[columns_[size_t(x)]];
        }
        for (int r = begin + 1; r < end; ++r)
          std::memcpy(reinterpret_cast<uint32_t*>(pixels + pitch * size_t(dest.y + r)) + dest.x + c0,
                      out + c0, size_t(c1 - c0) * 4);
        if (band_top < 0) band_top = begin;
        band_end = end;
        left = std::min(left, c0);
        right = std::max(right, c1);
      }
      if (band_top >= 0)
        rects.push_back(SDL_Rect{dest.x + left, dest.y + band_top, right - left, band_end - band_top});
    }
  }
  shown_surface_ = &surface;
  shown_width_ = width;
  shown_height_ = height;
  shown_out_w_ = out_w;
  shown_out_h_ = out_h;
  return whole ? Painted::kWhole : Painted::kRects;
}

}  // namespace flicrun
