// The emulated adapter's memory: VRAM as one linear block, the 64 KiB window at A000h that
// shows a part of it (the first 64 KiB in the VGA modes, the bank last selected in a VESA
// mode, a sink no picture shows past the card's end), the clearing of what a window has
// shown, and the arena of conventional memory the BIOS calls take their blocks from. The
// modes, the VESA BIOS and the pictures are in vga.cpp, vbe.cpp and snapshot.cpp.
#include "platform/pc/pc_display.h"

#include <cstring>

#include "platform/pc/pc_display_detail.h"
#include "platform/pc/xrgb_lines.h"  // the palette the snapshots keep, which goes with the adapter

namespace flicrun {

using namespace pc_detail;

PcDisplay::PcDisplay(VideoCard card)
    : card_(std::move(card)),
      vram_size_(size_t(std::max(card_.vram_bytes, kWindowSize)) + kWindowSize),
      shown_since_clear_((vram_size_ + kWindowSize - 1) / kWindowSize),
      shown_since_take_(shown_since_clear_.size()) {
  // A block this large comes straight from the kernel, which hands out pages of zeros on
  // first touch; calloc knows that and writes nothing.
  memory_.reset(static_cast<uint8_t*>(std::calloc(vram_size_ + kWindowSize + kLowSize, 1)));
  if (!memory_) throw std::bad_alloc();
  vram_ = memory_.get();
  sink_ = vram_ + vram_size_;
  low_ = sink_ + kWindowSize;
  BuildRom();
  ShowWindow(vram_, 0);
  StandardPalette(dac_);
}

PcDisplay::~PcDisplay() = default;

void PcDisplay::ShowWindow(uint8_t* base, uint32_t offset) {
  window_offset_ = offset;
  window_.Show(base);
  MarkShown(offset);
}

void PcDisplay::MarkShown(uint32_t offset) {
  MarkWindowBlocks(shown_since_clear_, offset);
  MarkWindowBlocks(shown_since_take_, offset);
}

// The callers show the window anew afterwards.
void PcDisplay::ClearVram() {
  // Only where a window has been since the last clear: the rest reads as zero already, and
  // pages nobody wrote stay untouched.
  for (size_t block = 0; block < shown_since_clear_.size(); ++block) {
    if (!shown_since_clear_[block]) continue;
    const size_t from = block * kWindowSize;
    std::memset(vram_ + from, 0, std::min<size_t>(kWindowSize, vram_size_ - from));
    shown_since_clear_[block] = 0;
  }
}

FarPtr PcDisplay::AllocateLow(uint16_t size) {
  // First fit in whole paragraphs, so that every block starts at offset 0 of its segment.
  uint32_t need = (std::max<uint32_t>(size, 1) + 15) & ~15u;
  uint32_t at = 0;
  for (const auto& [start, length] : low_blocks_) {
    if (start - at >= need) break;
    at = start + ((length + 15) & ~15u);
  }
  if (at + need > kLowSize) return FarPtr{};
  low_blocks_[at] = size;
  return FarPtr{uint16_t(kLowSegment + at / 16), 0};
}

void PcDisplay::ReleaseLow(FarPtr block, uint16_t size) {
  uint32_t linear = Linear(block);
  if (linear < uint32_t(kLowSegment) * 16) return;
  auto it = low_blocks_.find(linear - uint32_t(kLowSegment) * 16);
  if (it == low_blocks_.end()) return;
  // Released memory is scrambled, as reuse by the next owner would do, so that nothing
  // can depend on reading a block after giving it back.
  uint32_t n = std::min<uint32_t>(std::max(it->second, uint32_t(size)), kLowSize - it->first);
  std::memset(low_ + it->first, 0xFF, n);
  low_blocks_.erase(it);
}

uint8_t* PcDisplay::LowMemory(FarPtr p, uint32_t size) {
  uint32_t linear = Linear(p);
  uint32_t low = uint32_t(kLowSegment) * 16;
  if (linear >= low && linear - low <= kLowSize && size <= kLowSize - (linear - low))
    return low_ + (linear - low);
  uint32_t rom = uint32_t(kRomSegment) * 16;
  if (linear >= rom && linear - rom <= rom_.size() && size <= rom_.size() - (linear - rom))
    return rom_.data() + (linear - rom);
  return nullptr;
}

bool PcDisplay::InTextMode() const { return vesa_mode_ < 0 && bios_mode_ == 0x03; }

uint16_t PcDisplay::Width() const {
  if (vesa_mode_ >= 0) return card_.modes[vesa_mode_].width;
  switch (bios_mode_) {
    case 0x0D:
    case 0x13: return 320;
    case 0x11: return 640;
    default: return 0;
  }
}

uint16_t PcDisplay::Height() const {
  if (vesa_mode_ >= 0) return card_.modes[vesa_mode_].height;
  switch (bios_mode_) {
    case 0x0D:
    case 0x13: return 200;
    case 0x11: return 480;
    default: return 0;
  }
}

}  // namespace flicrun
