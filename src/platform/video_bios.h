// The video BIOS, interrupt 10h: mode set, DAC block load and the VESA BIOS Extension,
// with the conventional memory that VBE far pointers address. Provider: pc/ (the emulated
// display adapter).
#pragma once

#include <cstdint>

#include "platform/screen_memory.h"

namespace flicrun {

struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  bool IsNull() const { return segment == 0 && offset == 0; }
};

constexpr uint16_t kVbeSuccess = 0x004F;

class VideoBios {
 public:
  virtual ~VideoBios() = default;
  // AH = 00h, AL = mode (03h text, 0Dh, 11h, 13h). Modes below 80h clear screen memory.
  virtual void SetMode(uint8_t mode) = 0;
  // AX = 1012h: loads `count` DAC registers from `first` on, 3 bytes (6-bit R, G, B) each.
  virtual void SetDacBlock(uint16_t first, uint16_t count, const uint8_t* table) = 0;
  // AH = 4Fh, AL = function, with BX, CX, DX and ES:DI; returns AX (004Fh on success).
  virtual uint16_t Vbe(uint8_t function, uint16_t bx, uint16_t cx, uint16_t dx, FarPtr es_di) = 0;

  // Conventional memory, for buffers passed to the BIOS. A null pointer when none is free.
  virtual FarPtr AllocateLow(uint16_t size) = 0;
  virtual void ReleaseLow(FarPtr block, uint16_t size) = 0;
  // The bytes [p, p + size) of conventional memory, or nullptr when they lie outside it.
  virtual uint8_t* LowMemory(FarPtr p, uint32_t size) = 0;

  // Screen memory at segment A000h.
  virtual ScreenWindow& Window() = 0;
};

}  // namespace flicrun
