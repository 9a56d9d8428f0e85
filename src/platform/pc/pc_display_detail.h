// What the files of the emulated adapter share inside it, and nothing outside includes:
// the window's size, how a mode's lines lie in memory, and little-endian stores into the
// BIOS's blocks.
//
// The adapter is one class, PcDisplay, its parts in a file each: pc_display.cpp (its
// memory: VRAM, the window and its banks, the conventional-memory arena), vga.cpp (the BIOS
// modes and the DAC), vbe.cpp (the VESA BIOS and its mode list), snapshot.cpp (screen
// memory turned into pictures) and changed_lines.cpp (which lines a presenter must draw
// again); xrgb_lines.cpp holds the fast conversions the snapshots run on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/pc/pc_display.h"

namespace flicrun::pc_detail {

constexpr uint32_t kWindowSize = ScreenWindow::kSize;
// The window's offset when it shows the sink: no part of VRAM.
constexpr uint32_t kNoWindow = UINT32_MAX;

inline uint32_t Linear(FarPtr p) { return uint32_t(p.segment) * 16 + p.offset; }

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline uint16_t BytesPerPixelOf(uint8_t bits) { return uint16_t((bits + 7) / 8); }

inline uint16_t LineBytes(const VesaModeEntry& m) {
  return m.bytes_per_line ? m.bytes_per_line : uint16_t(m.width * BytesPerPixelOf(m.bits));
}

// The colours the BIOS loads with the 256-colour modes (vga.cpp), which the adapter holds
// from the start too.
void StandardPalette(uint8_t* dac);

// Marks the 64 KiB blocks that a window at `offset` covers (none for kNoWindow).
inline void MarkWindowBlocks(std::vector<uint8_t>& blocks, uint32_t offset) {
  if (offset == kNoWindow) return;
  const size_t last = std::min(blocks.size() - 1, (size_t(offset) + kWindowSize - 1) / kWindowSize);
  for (size_t block = offset / kWindowSize; block <= last; ++block) blocks[block] = 1;
}

}  // namespace flicrun::pc_detail
