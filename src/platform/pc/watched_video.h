// The emulated adapter as the player sees it, telling the front end of every mode set the
// moment it happens: a window opens (or the terminal turns to its alternate screen) when
// the mode changes, as a monitor switches, not at the first frame.
#pragma once

#include "platform/pc/pc_display.h"
#include "platform/video_bios.h"

namespace flicrun {

class ModeObserver {
 public:
  virtual ~ModeObserver() = default;
  // The display has just been set to a mode (text or graphics).
  virtual void ModeSet() = 0;
};

class WatchedVideo : public VideoBios {
 public:
  WatchedVideo(PcDisplay& display, ModeObserver* observer) : display_(display), observer_(observer) {}

  void SetMode(uint8_t mode) override {
    display_.SetMode(mode);
    if (observer_) observer_->ModeSet();
  }
  void SetDacBlock(uint16_t first, uint16_t count, const uint8_t* table) override {
    display_.SetDacBlock(first, count, table);
  }
  uint16_t Vbe(uint8_t function, uint16_t bx, uint16_t cx, uint16_t dx, FarPtr es_di) override {
    uint32_t serial = display_.ModeSerial();
    uint16_t result = display_.Vbe(function, bx, cx, dx, es_di);
    if (observer_ && display_.ModeSerial() != serial) observer_->ModeSet();
    return result;
  }
  FarPtr AllocateLow(uint16_t size) override { return display_.AllocateLow(size); }
  void ReleaseLow(FarPtr block, uint16_t size) override { display_.ReleaseLow(block, size); }
  uint8_t* LowMemory(FarPtr p, uint32_t size) override { return display_.LowMemory(p, size); }
  ScreenWindow& Window() override { return display_.Window(); }

 private:
  PcDisplay& display_;
  ModeObserver* observer_;
};

}  // namespace flicrun
