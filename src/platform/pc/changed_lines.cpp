// Which lines of the screen a presenter must draw again: those whose bytes differ from what
// the last call saw, looked for only in the 64 KiB blocks a window has shown since (a write
// can land nowhere else), and every line after a mode set or a change of the colours.
#include <cstring>

#include "platform/pc/pc_display.h"
#include "platform/pc/pc_display_detail.h"

namespace flicrun {

using namespace pc_detail;

void PcDisplay::TakeChangedLines(std::vector<LineBand>& bands) const {
  bands.clear();
  const uint32_t w = Width(), h = Height();
  const bool through_dac = vesa_mode_ < 0 || card_.modes[vesa_mode_].bits == 8;
  bool all = taken_serial_ != mode_serial_ || (through_dac && dac_changed_);
  taken_serial_ = mode_serial_;
  dac_changed_ = false;
  std::vector<uint8_t> shown = shown_since_take_;
  std::fill(shown_since_take_.begin(), shown_since_take_.end(), 0);
  // The window shown now may be written before the next call.
  MarkWindowBlocks(shown_since_take_, window_offset_);
  if (w == 0 || h == 0) return;

  // Where each line lies in memory, and how many of its bytes are shown; bytes past the
  // card's memory show black and never change.
  size_t stride = w, line_bytes = w;
  if (vesa_mode_ >= 0) {
    const VesaModeEntry& m = card_.modes[vesa_mode_];
    stride = LineBytes(m);
    line_bytes = size_t(w) * BytesPerPixelOf(m.bits);
  } else if (bios_mode_ != 0x13) {
    stride = line_bytes = w / 8;
  }
  const size_t visible = std::max(card_.vram_bytes, kWindowSize);
  if (!seen_ || seen_size_ != line_bytes * h) {
    seen_.reset(new uint8_t[line_bytes * h]);
    seen_size_ = line_bytes * h;
    all = true;
  }
  auto add = [&bands](uint32_t y) {
    if (!bands.empty() && bands.back().first + bands.back().count == y)
      ++bands.back().count;
    else
      bands.push_back(LineBand{uint16_t(y), 1});
  };
  for (uint32_t y = 0; y < h; ++y) {
    const size_t start = stride * y;
    uint8_t* seen = seen_.get() + line_bytes * y;
    const size_t n = start < visible ? std::min(line_bytes, visible - start) : 0;
    if (all) {
      std::memcpy(seen, vram_ + start, n);
      std::memset(seen + n, 0, line_bytes - n);
      continue;
    }
    if (n == 0) continue;
    // Only lines in memory that a window has shown can have changed.
    bool maybe = false;
    for (size_t block = start / kWindowSize; block <= (start + n - 1) / kWindowSize; ++block) maybe |= shown[block] != 0;
    if (!maybe || std::memcmp(seen, vram_ + start, n) == 0) continue;
    std::memcpy(seen, vram_ + start, n);
    add(y);
  }
  if (all) bands.assign(1, LineBand{0, uint16_t(h)});
}

}  // namespace flicrun
