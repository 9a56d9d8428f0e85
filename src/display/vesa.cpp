#include "display/vesa.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/little_endian.h"

namespace flicrun {
namespace {

constexpr uint16_t kInfoBufferSize = 512;
constexpr size_t kModeInfoKept = 256;
constexpr size_t kMaxModes = 128;
constexpr uint16_t kEndOfList = 0xFFFF;

// Offsets in the VBE mode information block.
constexpr size_t kWinGranularity = 4;
constexpr size_t kBytesPerScanLine = 16;
constexpr size_t kXResolution = 18;
constexpr size_t kYResolution = 20;
constexpr size_t kBitsPerPixel = 25;

struct ModeTableEntry {
  uint16_t number = 0;
  std::array<uint8_t, kModeInfoKept> info{};
};


// A zero-filled 512-byte block of conventional memory for a BIOS answer; null when none.
uint8_t* ClearedLowBlock(Run& run, FarPtr& block) {
  block = run.platform.video.AllocateLow(kInfoBufferSize);
  if (block.IsNull()) return nullptr;
  uint8_t* p = run.platform.video.LowMemory(block, kInfoBufferSize);
  if (!p) {
    run.platform.video.ReleaseLow(block, kInfoBufferSize);
    return nullptr;
  }
  std::memset(p, 0, kInfoBufferSize);
  return p;
}

// A block that cannot be had leaves the entry zero, which matches no search, just as a
// failed BIOS call does.
void ReadModeInfo(Run& run, ModeTableEntry& entry) {
  FarPtr block;
  uint8_t* p = ClearedLowBlock(run, block);
  if (!p) return;
  VesaCall(run, 0x01, 0, entry.number, 0, block);
  std::memcpy(entry.info.data(), p, kModeInfoKept);
  run.platform.video.ReleaseLow(block, kInfoBufferSize);
}

uint16_t BytesPerPixelOf(uint8_t bits) {
  switch (bits) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return uint16_t((bits + 7) / 8);
  }
}

}  // namespace

bool VesaCall(Run& run, uint8_t function, uint16_t bx, uint16_t cx, uint16_t dx, FarPtr buffer) {
  return run.platform.video.Vbe(function, bx, cx, dx, buffer) == kVbeSuccess;
}

bool SetVesaMode(Run& run, uint16_t bits, uint16_t width, uint16_t height) {
  VideoBios& bios = run.platform.video;
  FarPtr controller;
  uint8_t* info = ClearedLowBlock(run, controller);
  if (!info) return false;
  bool controller_ok = VesaCall(run, 0x00, 0, 0, 0, controller);
  if (std::memcmp(info, "VESA", 4) != 0) {
    bios.ReleaseLow(controller, kInfoBufferSize);
    return false;
  }

  // The list may lie in the controller block itself, so it is read whole before the block
  // is given back. A list that runs out of addressable memory ends there.
  FarPtr list{LoadWord(info + 16), LoadWord(info + 14)};
  std::vector<ModeTableEntry> table;
  table.reserve(kMaxModes);
  for (size_t i = 0; i < kMaxModes; ++i) {
    const uint8_t* w = bios.LowMemory(FarPtr{list.segment, uint16_t(list.offset + 2 * i)}, 2);
    if (!w || LoadWord(w) == kEndOfList) break;
    table.emplace_back().number = LoadWord(w);
  }
  bios.ReleaseLow(controller, kInfoBufferSize);
  for (ModeTableEntry& entry : table) ReadModeInfo(run, entry);

  // The last listed mode that matches is the one set.
  bool found = false;
  for (const ModeTableEntry& entry : table) {
    if (entry.info[kBitsPerPixel] == bits && LoadWord(&entry.info[kXResolution]) == width &&
        LoadWord(&entry.info[kYResolution]) == height) {
      found = true;
      run.chosen_mode.Number = entry.number;
      run.chosen_mode.Info = entry.info;
    }
  }
  if (!found) return false;

  VesaCall(run, 0x02, run.chosen_mode.Number, 0, 0, FarPtr{});
  if (!controller_ok) return false;

  const uint8_t* mode = run.chosen_mode.Info.data();
  uint16_t granularity = LoadWord(mode + kWinGranularity);
  // No bank factor can be formed for a mode that claims no granularity: the division
  // fails as it would on the machine, with run-time error 200.
  if (granularity == 0) run.platform.RunError(200);
  run.bank.CurrentBank = 255;
  run.bank.GranularityFactor = uint16_t(64 / granularity);
  run.screen.BytesPerPixel = BytesPerPixelOf(mode[kBitsPerPixel]);
  run.screen.BytesPerLine = LoadWord(mode + kBytesPerScanLine);
  return true;
}

void SelectBank(Run& run, uint16_t bank) {
  run.bank.CurrentBank = bank;
  run.bank.WindowPosition = uint16_t(run.bank.GranularityFactor * bank);
  VesaCall(run, 0x05, 0, 0, run.bank.WindowPosition, FarPtr{});
}

namespace {

void WriteBytes(Run& run, uint16_t x, uint16_t y, const uint8_t* source, uint32_t n) {
  uint32_t address = ScreenAddress(run, x, y);
  uint16_t bank = uint16_t(address >> 16);
  uint16_t offset = uint16_t(address);
  if (bank != run.bank.CurrentBank) SelectBank(run, bank);
  uint32_t k = std::min<uint32_t>(n, 0x10000u - offset);
  ScreenWindow& window = run.platform.video.Window();
  window.Copy(offset, source, k);
  if (k < n) {
    SelectBank(run, uint16_t(bank + 1));
    window.Copy(0, source + k, n - k);
  }
}

}  // namespace

void WriteSpan(Run& run, uint16_t x, uint16_t y, const uint8_t* source) {
  WriteBytes(run, x, y, source, run.screen.BytesPerPixel);
}

void WriteTwoBytes(Run& run, uint16_t x, uint16_t y, const uint8_t* source) {
  WriteBytes(run, x, y, source, 2);
}

}  // namespace flicrun
