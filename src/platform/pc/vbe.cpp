// The VESA BIOS Extension of the emulated card: the mode list of the card (in its ROM
// area, or built in the caller's block), the controller and mode information blocks
// (4F00h, 4F01h), the VESA mode set (4F02h) and the bank window (4F05h), which moves the
// 64 KiB window at A000h over VRAM and never copies.
#include <cstring>

#include "platform/pc/pc_display.h"
#include "platform/pc/pc_display_detail.h"

namespace flicrun {
namespace {

using namespace pc_detail;

constexpr uint16_t kVbeFailed = 0x014F;
constexpr uint32_t kRomIdSize = 32;  // the identification string in front of the ROM mode list
constexpr char kOemString[] = "flicrun emulated SVGA";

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

void PcDisplay::BuildRom() {
  // The ROM area: an identification string, then the mode list ended by FFFFh.
  rom_list_ = kRomIdSize;
  rom_.assign(kRomIdSize + 2 * (card_.modes.size() + 1), 0);
  std::memcpy(rom_.data(), kOemString, sizeof kOemString);
  uint8_t* list = rom_.data() + rom_list_;
  for (size_t i = 0; i < card_.modes.size(); ++i) Put16(list + 2 * i, card_.modes[i].number);
  Put16(list + 2 * card_.modes.size(), 0xFFFF);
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

}  // namespace flicrun
