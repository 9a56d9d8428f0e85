// The renderer: the current mode's memory turned into pictures, the one way anything reads
// VRAM back. 8-bit modes through the DAC (6-bit values widened to 8 bits), 15/16/24/32-bit
// as VESA lays them out (5-5-5, 5-6-5, B-G-R, B-G-R-x), the one-bit modes as the VGA shows
// them; into 3-byte RGB pictures (flicpack, the terminal) or the windows' 32-bit words,
// which go through the fast conversions of xrgb_lines.
#include <cstring>
#include <type_traits>

#include "platform/pc/pc_display.h"
#include "platform/pc/pc_display_detail.h"
#include "platform/pc/xrgb_lines.h"

namespace flicrun {
namespace {

using namespace pc_detail;

// 6-bit DAC value to 8 bits, so that 63 becomes 255 and 0 stays 0.
inline uint8_t Widen6(uint8_t v) { return uint8_t((v & 63) << 2 | (v & 63) >> 4); }
inline uint8_t Widen5(uint32_t v) { return uint8_t(v << 3 | v >> 2); }

}  // namespace

Picture PcDisplay::Snapshot() const {
  Picture picture;
  SnapshotInto(picture);
  return picture;
}

namespace {

// The two layouts a snapshot is made in. Rgb24: 3 bytes a pixel, R, G, B; every pixel but
// a line's last is stored as 4 bytes, the spare one overwritten by the next pixel. Xrgb32:
// one 32-bit word a pixel, 0x00RRGGBB, the layout windows take without conversion.
struct Rgb24 {
  static constexpr uint32_t kBytes = 3;
  static uint32_t Pack(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }
  static uint32_t FromBgr(const uint8_t* p) { return Pack(p[2], p[1], p[0]); }
  template <typename ColourOf>
  static void Emit(uint8_t* __restrict dst, uint32_t n, ColourOf colour) {
    if (n == 0) return;
    for (uint32_t x = 0; x + 1 < n; ++x) {
      uint32_t c = colour(x);
      std::memcpy(dst + 3 * x, &c, 4);
    }
    uint32_t c = colour(n - 1);
    std::memcpy(dst + 3 * (n - 1), &c, 3);
  }
};

struct Xrgb32 {
  static constexpr uint32_t kBytes = 4;
  static uint32_t Pack(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }
  // B, G, R in memory is this layout's word already. The fourth byte read lies in VRAM or
  // the spill area after it.
  static uint32_t FromBgr(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w & 0xFFFFFF;
  }
  template <typename ColourOf>
  static void Emit(uint8_t* __restrict dst, uint32_t n, ColourOf colour) {
    for (uint32_t x = 0; x < n; ++x) {
      uint32_t c = colour(x);
      std::memcpy(dst + 4 * x, &c, 4);
    }
  }
};

}  // namespace

void PcDisplay::SnapshotInto(Picture& picture) const {
  const uint32_t w = Width(), h = Height();
  picture.width = uint16_t(w);
  picture.height = uint16_t(h);
  picture.rgb.resize(size_t(w) * h * 3);
  if (w == 0 || h == 0) return;
  Render<Rgb24>(picture.rgb.data(), size_t(w) * 3, 0, h);
}

bool PcDisplay::SnapshotIndices(std::vector<uint8_t>& indices) const {
  const uint32_t w = Width(), h = Height();
  if (w == 0 || h == 0) return false;
  size_t stride = w;
  if (vesa_mode_ >= 0) {
    const VesaModeEntry& m = card_.modes[vesa_mode_];
    if (m.bits != 8) return false;
    stride = LineBytes(m);
  } else if (bios_mode_ != 0x13) {
    return false;
  }
  const size_t visible = std::max(card_.vram_bytes, kWindowSize);
  indices.assign(size_t(w) * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    const size_t start = stride * y;
    if (start >= visible) break;
    const size_t n = std::min<size_t>(w, visible - start);
    std::memcpy(indices.data() + size_t(y) * w, vram_ + start, n);
  }
  return true;
}

void PcDisplay::SnapshotXrgb(uint8_t* pixels, size_t pitch) const {
  SnapshotXrgb(pixels, pitch, 0, Height());
}

void PcDisplay::SnapshotXrgb(uint8_t* pixels, size_t pitch, uint16_t first, uint16_t lines) const {
  const uint32_t h = Height();
  if (Width() == 0 || first >= h) return;
  Render<Xrgb32>(pixels, pitch, first, std::min<uint32_t>(h, uint32_t(first) + lines));
}

template <class Layout>
void PcDisplay::Render(uint8_t* out, size_t pitch, uint32_t first, uint32_t end) const {
  const uint32_t w = Width();
  const uint8_t* vram = vram_;
  // Card memory that a line may show; what lies past it shows black.
  const size_t visible = std::max(card_.vram_bytes, kWindowSize);
  auto Pack = [](uint32_t r, uint32_t g, uint32_t b) { return Layout::Pack(r, g, b); };

  constexpr bool kWords = std::is_same_v<Layout, Xrgb32>;
  // DAC colours, packed. The window's words are kept from one band to the next, as long as
  // the DAC holds the same colours: a presenter asks for a few lines at a time.
  uint32_t lut[256];
  const uint32_t* colours = lut;
  if constexpr (kWords) {
    if (!palette_ || palette_serial_ != dac_serial_) {
      if (!palette_) palette_ = std::make_unique<XrgbPalette>();
      for (int i = 0; i < 256; ++i)
        palette_->Set(i, Pack(Widen6(dac_[3 * i]), Widen6(dac_[3 * i + 1]), Widen6(dac_[3 * i + 2])));
      palette_serial_ = dac_serial_;
    }
    colours = palette_->words;
  } else {
    for (int i = 0; i < 256; ++i)
      lut[i] = Pack(Widen6(dac_[3 * i]), Widen6(dac_[3 * i + 1]), Widen6(dac_[3 * i + 2]));
  }
  auto indexed = [&](uint8_t* dst, const uint8_t* src, uint32_t n) {
    if constexpr (kWords) {
      IndexedToXrgb(src, dst, n, *palette_);
    } else {
      Layout::Emit(dst, n, [&](uint32_t x) { return lut[src[x]]; });
    }
  };

  if (vesa_mode_ < 0) {
    // One bit a pixel, the leftmost in the high bit. Mode 0Dh writes each byte to all four
    // planes, so a set bit is colour 15, which the attribute palette sends to DAC 17h;
    // mode 11h sends colour 1 to DAC 3Fh.
    const uint32_t two[2] = {colours[0], colours[bios_mode_ == 0x0D ? 0x17 : 0x3F]};
    for (uint32_t y = first; y < end; ++y) {
      uint8_t* dst = out + pitch * (y - first);
      if (bios_mode_ == 0x13) {
        indexed(dst, vram + size_t(y) * w, w);
      } else {
        const uint8_t* src = vram + size_t(y) * (w / 8);
        Layout::Emit(dst, w, [&](uint32_t x) { return two[(src[x >> 3] >> (7 - (x & 7))) & 1]; });
      }
    }
    return;
  }

  const VesaModeEntry& m = card_.modes[vesa_mode_];
  const uint32_t bpp = BytesPerPixelOf(m.bits);
  const size_t stride = LineBytes(m);
  // Each widened component of a 15- or 16-bit word takes its bits from one of the word's
  // bytes alone, so a colour is the OR of one table entry per byte.
  uint32_t low[256], high[256];
  if (m.bits == 15 || m.bits == 16) {
    for (uint32_t b = 0; b < 256; ++b) {
      if (m.bits == 15) {
        high[b] = Pack(Widen5((b >> 2) & 31), (b & 3) << 6 | (b & 3) << 1, 0);
        low[b] = Pack(0, (b >> 5) << 3 | b >> 7, Widen5(b & 31));
      } else {
        high[b] = Pack(Widen5(b >> 3), (b & 7) << 5 | (b & 7) >> 1, 0);
        low[b] = Pack(0, (b >> 5) << 2, Widen5(b & 31));
      }
    }
  }
  for (uint32_t y = first; y < end; ++y) {
    uint8_t* dst = out + pitch * (y - first);
    size_t start = stride * y;
    if (start >= visible) {
      for (; y < end; ++y) std::memset(out + pitch * (y - first), 0, size_t(w) * Layout::kBytes);
      return;
    }
    const uint8_t* src = vram + start;
    // Pixels of this line that lie in card memory; the rest are black.
    uint32_t n = uint32_t(std::min<size_t>(w, (visible - start) / bpp));
    if (n < w) std::memset(dst + Layout::kBytes * n, 0, size_t(w - n) * Layout::kBytes);
    switch (m.bits) {
      case 8:
        indexed(dst, src, n);
        break;
      case 15:
      case 16: {
        const uint32_t done = kWords ? HiColourToXrgb(src, dst, n, m.bits == 16) : 0;
        const uint8_t* s = src + 2 * done;
        Layout::Emit(dst + Layout::kBytes * done, n - done, [&](uint32_t x) { return low[s[2 * x]] | high[s[2 * x + 1]]; });
        break;
      }
      case 24:
      case 32: {
        const uint32_t done = kWords ? BgrToXrgb(src, dst, n, bpp) : 0;
        const uint8_t* s = src + bpp * done;
        Layout::Emit(dst + Layout::kBytes * done, n - done, [&](uint32_t x) { return Layout::FromBgr(s + bpp * x); });
        break;
      }
      default:
        std::memset(dst, 0, size_t(n) * Layout::kBytes);
        break;
    }
  }
}

}  // namespace flicrun
