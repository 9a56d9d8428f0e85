#include "platform/pc/pc_display.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/pc/xrgb_lines.h"

namespace flicrun {
namespace {

constexpr uint32_t kWindowSize = ScreenWindow::kSize;
constexpr uint32_t kNoWindow = UINT32_MAX;
constexpr uint16_t kVbeFailed = 0x014F;
constexpr uint32_t kRomIdSize = 32;  // the identification string in front of the ROM mode list
constexpr char kOemString[] = "flicrun emulated SVGA";

inline uint32_t Linear(FarPtr p) { return uint32_t(p.segment) * 16 + p.offset; }

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// 6-bit DAC value to 8 bits, so that 63 becomes 255 and 0 stays 0.
inline uint8_t Widen6(uint8_t v) { return uint8_t((v & 63) << 2 | (v & 63) >> 4); }
inline uint8_t Widen5(uint32_t v) { return uint8_t(v << 3 | v >> 2); }

uint16_t BytesPerPixelOf(uint8_t bits) { return uint16_t((bits + 7) / 8); }

uint16_t LineBytes(const VesaModeEntry& m) {
  return m.bytes_per_line ? m.bytes_per_line : uint16_t(m.width * BytesPerPixelOf(m.bits));
}

// The colours the BIOS loads with the 256-colour modes: the 16 CGA colours, 16 greys, and
// nine blocks of 24 hues (three intensities, three saturations each); the last 8 are black.
void StandardPalette(uint8_t* dac) {
  static const uint8_t cga[16][3] = {
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
      {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
      {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  static const uint8_t greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
  // The five levels of a hue ramp, lowest to highest, for each block in palette order.
  static const uint8_t levels[9][5] = {
      {0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
      {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
      {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
  // One turn round the colour wheel as level indices of R, G, B: from blue through
  // magenta, red, yellow, green and cyan back towards blue.
  static const uint8_t wheel[24][3] = {
      {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
      {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
      {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
  std::memset(dac, 0, 768);
  for (int i = 0; i < 16; ++i) std::memcpy(dac + 3 * i, cga[i], 3);
  for (int i = 0; i < 16; ++i) std::memset(dac + 3 * (16 + i), greys[i], 3);
  for (int b = 0; b < 9; ++b)
    for (int h = 0; h < 24; ++h)
      for (int c = 0; c < 3; ++c) dac[3 * (32 + 24 * b + h) + c] = levels[b][wheel[h][c]];
}

}  // namespace

VideoCard VideoCard::Standard() {
  VideoCard card;
  struct Row {
    uint16_t number;
    uint8_t bits;
    uint16_t width, height;
  };
  // Mode numbers as VBE assigns them, and the usual OEM numbers for 24 and 32 bits.
  static const Row rows[] = {
      {0x100, 8, 640, 400},   {0x101, 8, 640, 480},   {0x103, 8, 800, 600},
      {0x105, 8, 1024, 768},  {0x10D, 15, 320, 200},  {0x10E, 16, 320, 200},
      {0x10F, 24, 320, 200},  {0x110, 15, 640, 480},  {0x111, 16, 640, 480},
      {0x112, 24, 640, 480},  {0x113, 15, 800, 600},  {0x114, 16, 800, 600},
      {0x115, 24, 800, 600},  {0x128, 32, 640, 480},  {0x129, 32, 800, 600}};
  for (const Row& r : rows) card.modes.push_back(VesaModeEntry{r.number, r.bits, r.width, r.height, 64, 0});
  return card;
}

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
  // The ROM area: an identification string, then the mode list ended by FFFFh.
  rom_list_ = kRomIdSize;
  rom_.assign(kRomIdSize + 2 * (card_.modes.size() + 1), 0);
  std::memcpy(rom_.data(), kOemString, sizeof kOemString);
  uint8_t* list = rom_.data() + rom_list_;
  for (size_t i = 0; i < card_.modes.size(); ++i) Put16(list + 2 * i, card_.modes[i].number);
  Put16(list + 2 * card_.modes.size(), 0xFFFF);
  ShowWindow(vram_, 0);
  StandardPalette(dac_);
}

PcDisplay::~PcDisplay() = default;

void PcDisplay::ShowWindow(uint8_t* base, uint32_t offset) {
  window_offset_ = offset;
  window_.Show(base);
  MarkShown(offset);
}

namespace {

// Marks the 64 KiB blocks that a window at `offset` covers (none for kNoWindow).
void MarkWindowBlocks(std::vector<uint8_t>& blocks, uint32_t offset) {
  if (offset == kNoWindow) return;
  const size_t last = std::min(blocks.size() - 1, (size_t(offset) + kWindowSize - 1) / kWindowSize);
  for (size_t block = offset / kWindowSize; block <= last; ++block) blocks[block] = 1;
}

}  // namespace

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

void PcDisplay::LoadDefaultDac(uint8_t mode) {
  ++dac_serial_;
  std::memset(dac_, 0, sizeof dac_);
  if (mode == 0x0D) {
    // The 200-line 16-colour modes program the DAC CGA-like: bit 4 brightens, bits 0-2
    // are blue, green, red; the attribute palette maps colours 8-15 to 10h-17h.
    for (int i = 0; i < 64; ++i) {
      int bright = (i >> 4) & 1;
      for (int c = 0; c < 3; ++c) {
        int on = (i >> (2 - c)) & 1;
        dac_[3 * i + c] = uint8_t(on * 42 + bright * 21);
      }
      if ((i & 7) == 6 && !bright) dac_[3 * i + 1] = 21;  // brown, not dark yellow
    }
  } else if (mode == 0x11) {
    // The 480-line modes program the 64 EGA colours rgbRGB, so that 0 is black and 63 white.
    for (int i = 0; i < 64; ++i) {
      dac_[3 * i + 0] = uint8_t(((i >> 2) & 1) * 42 + ((i >> 5) & 1) * 21);
      dac_[3 * i + 1] = uint8_t(((i >> 1) & 1) * 42 + ((i >> 4) & 1) * 21);
      dac_[3 * i + 2] = uint8_t((i & 1) * 42 + ((i >> 3) & 1) * 21);
    }
  } else {
    StandardPalette(dac_);
  }
}

void PcDisplay::SetMode(uint8_t mode) {
  uint8_t number = mode & 0x7F;
  if (number != 0x03 && number != 0x0D && number != 0x11 && number != 0x13) return;
  if (!(mode & 0x80)) ClearVram();
  bios_mode_ = number;
  vesa_mode_ = -1;
  ShowWindow(vram_, 0);
  LoadDefaultDac(number);
  ++mode_serial_;
}

void PcDisplay::SetDacBlock(uint16_t first, uint16_t count, const uint8_t* table) {
  // Registers past 255 do not exist; the DAC keeps the low 6 bits of each value.
  for (uint32_t i = 0; i < count && first + i < 256; ++i)
    for (int c = 0; c < 3; ++c) {
      uint8_t& entry = dac_[3 * (first + i) + c];
      const uint8_t value = table[3 * i + c] & 63;
      if (entry != value) {
        dac_changed_ = true;
        ++dac_serial_;
      }
      entry = value;
    }
}

const VesaModeEntry* PcDisplay::FindMode(uint16_t number) const {
  for (const VesaModeEntry& m : card_.modes)
    if (m.number == number) return &m;
  return nullptr;
}

uint16_t PcDisplay::ControllerInfo(FarPtr buffer) {
  uint8_t* p = LowMemory(buffer, 512);
  if (!p) return kVbeFailed;
  std::memcpy(p, "VESA", 4);
  Put16(p + 4, 0x0200);  // VBE 2.0
  Put16(p + 6, 0);       // OEM string, in the ROM area
  Put16(p + 8, kRomSegment);
  std::memset(p + 10, 0, 4);  // capabilities: a 6-bit DAC
  FarPtr list{kRomSegment, uint16_t(rom_list_)};
  if (card_.mode_list_in_buffer) {
    // Where the BIOS builds the list in the caller's block: the OEM area when it fits,
    // else the reserved area after the fixed fields.
    uint32_t bytes = 2 * uint32_t(card_.modes.size() + 1);
    uint32_t at = bytes <= 256 ? 256 : bytes <= 512 - 34 ? 34 : 0;
    if (at) {
      for (size_t i = 0; i < card_.modes.size(); ++i) Put16(p + at + 2 * i, card_.modes[i].number);
      Put16(p + at + 2 * card_.modes.size(), 0xFFFF);
      list = FarPtr{buffer.segment, uint16_t(buffer.offset + at)};
    }
  }
  Put16(p + 14, list.offset);
  Put16(p + 16, list.segment);
  Put16(p + 18, uint16_t(std::min<uint32_t>(card_.vram_bytes / kWindowSize, 0xFFFF)));
  return card_.vbe_info_fails ? kVbeFailed : kVbeSuccess;
}

uint16_t PcDisplay::ModeInfo(uint16_t number, FarPtr buffer) {
  const VesaModeEntry* m = FindMode(number & 0x3FFF);
  uint8_t* p = LowMemory(buffer, 256);
  if (!m || !p) return kVbeFailed;
  std::memset(p, 0, 256);
  Put16(p + 0, 0x001B);      // supported, optional fields present, colour, graphics
  p[2] = 0x07;               // window A: present, readable, writable
  p[3] = 0x00;               // no window B
  Put16(p + 4, m->granularity_kb);
  Put16(p + 6, 64);          // window size in KiB
  Put16(p + 8, 0xA000);
  Put16(p + 10, 0);
  Put16(p + 16, LineBytes(*m));
  Put16(p + 18, m->width);
  Put16(p + 20, m->height);
  p[22] = 8;                 // character cell
  p[23] = 16;
  p[24] = 1;                 // planes
  p[25] = m->bits;
  p[26] = 1;                 // banks
  p[27] = m->bits == 8 ? 4 : 6;  // packed pixel, or direct colour
  p[28] = 0;
  uint32_t frame = uint32_t(LineBytes(*m)) * m->height;
  uint32_t pages = frame ? card_.vram_bytes / frame : 0;
  p[29] = uint8_t(pages ? std::min<uint32_t>(pages, 256) - 1 : 0);  // image pages beyond the first
  p[30] = 1;
  // Direct-colour field sizes and positions: red, green, blue, reserved.
  static const uint8_t fields15[8] = {5, 10, 5, 5, 5, 0, 1, 15};
  static const uint8_t fields16[8] = {5, 11, 6, 5, 5, 0, 0, 0};
  static const uint8_t fields24[8] = {8, 16, 8, 8, 8, 0, 0, 0};
  static const uint8_t fields32[8] = {8, 16, 8, 8, 8, 0, 8, 24};
  const uint8_t* fields = m->bits == 15   ? fields15
                          : m->bits == 16 ? fields16
                          : m->bits == 24 ? fields24
                          : m->bits == 32 ? fields32
                                          : nullptr;
  if (fields) std::memcpy(p + 31, fields, 8);
  return kVbeSuccess;
}

uint16_t PcDisplay::SetVesa(uint16_t bx) {
  uint16_t number = bx & 0x3FFF;
  bool keep = bx & 0x8000;
  if (number < 0x100) {
    SetMode(uint8_t(number) | (keep ? 0x80 : 0));
    return kVbeSuccess;
  }
  const VesaModeEntry* m = FindMode(number);
  if (!m) return kVbeFailed;
  if (!keep) ClearVram();
  bios_mode_ = 0xFF;
  vesa_mode_ = int(m - card_.modes.data());
  ShowWindow(vram_, 0);
  LoadDefaultDac(0x13);
  ++mode_serial_;
  return kVbeSuccess;
}

uint16_t PcDisplay::MoveWindow(uint16_t bh, uint16_t bl, uint16_t position) {
  if (vesa_mode_ < 0 || bl != 0) return kVbeFailed;
  if (bh != 0) return kVbeSuccess;  // reading the position back: nothing to change
  ++bank_switches_;
  uint64_t offset = uint64_t(position) * card_.modes[vesa_mode_].granularity_kb * 1024;
  if (offset < std::max(card_.vram_bytes, kWindowSize)) {
    // A window that starts in card memory but runs past its end spills into the spare
    // 64 KiB behind it, which nothing shows.
    ShowWindow(vram_ + offset, uint32_t(offset));
  } else {
    ShowWindow(sink_, kNoWindow);
  }
  return kVbeSuccess;
}

uint16_t PcDisplay::Vbe(uint8_t function, uint16_t bx, uint16_t cx, uint16_t dx, FarPtr es_di) {
  ++vbe_calls_[function];
  uint16_t unchanged = uint16_t(0x4F00 | function);
  if (!card_.vbe) return unchanged;
  switch (function) {
    case 0x00: return ControllerInfo(es_di);
    case 0x01: return ModeInfo(cx, es_di);
    case 0x02: return SetVesa(bx);
    case 0x05: return MoveWindow(bx >> 8, bx & 0xFF, dx);
    default: return kVbeFailed;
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
