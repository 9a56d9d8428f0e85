// The emulated PC display adapter: VGA modes 03h/0Dh/11h/13h, the DAC, and a VESA BIOS
// Extension over linear VRAM seen through the 64 KiB window at A000h. One class, its parts
// in a file each (pc_display_detail.h lists them).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "platform/video_bios.h"

namespace flicrun {

struct XrgbPalette;

struct VesaModeEntry {
  uint16_t number = 0;
  uint8_t bits = 8;              // BitsPerPixel: 8, 15, 16, 24, 32
  uint16_t width = 0;            // XResolution
  uint16_t height = 0;           // YResolution
  uint16_t granularity_kb = 64;  // WinGranularity
  uint16_t bytes_per_line = 0;   // BytesPerScanLine; 0 = width x bytes per pixel
};

struct VideoCard {
  bool vbe = true;                  // a VESA BIOS is present
  bool vbe_info_fails = false;      // 4F00h fills the block but does not return 004Fh
  std::vector<VesaModeEntry> modes;  // the mode list, in list order
  bool mode_list_in_buffer = false;  // the list lies in the caller's 512-byte buffer
  uint32_t vram_bytes = 2u << 20;
  // The usual card of the time: 8 bits at 640x400, 640x480, 800x600, 1024x768; 15, 16 and
  // 24 bits at 320x200, 640x480, 800x600; 32 bits at 640x480 and 800x600; 64 KiB
  // granularity; lines of width x bytes per pixel.
  static VideoCard Standard();
};

// The current screen as 8-bit RGB, 3 bytes a pixel, of the mode's full size. Empty (0 x 0)
// in text mode.
struct Picture {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> rgb;
};

// Lines first to first + count - 1 of the screen.
struct LineBand {
  uint16_t first = 0;
  uint16_t count = 0;
  bool operator==(const LineBand&) const = default;
};

class PcDisplay : public VideoBios {
 public:
  explicit PcDisplay(VideoCard card = VideoCard::Standard());
  ~PcDisplay() override;

  void SetMode(uint8_t mode) override;
  void SetDacBlock(uint16_t first, uint16_t count, const uint8_t* table) override;
  uint16_t Vbe(uint8_t function, uint16_t bx, uint16_t cx, uint16_t dx, FarPtr es_di) override;
  FarPtr AllocateLow(uint16_t size) override;
  void ReleaseLow(FarPtr block, uint16_t size) override;
  uint8_t* LowMemory(FarPtr p, uint32_t size) override;
  // Handing out the window counts as a change of the screen (see ChangeSerial).
  ScreenWindow& Window() override {
    ++window_handouts_;
    return window_;
  }

  bool InTextMode() const;
  uint16_t Width() const;   // pixels of the current graphics mode, 0 in text mode
  uint16_t Height() const;  // lines of the current graphics mode, 0 in text mode
  // Counts every mode set; front ends use it to notice a change of mode.
  uint32_t ModeSerial() const { return mode_serial_; }
  // Moves on with everything that may change what the screen shows: a mode set, a change of
  // the DAC, and every handing out of the window, the one way to write screen memory. The
  // same value at two times means the same picture, so a frame that draws nothing costs a
  // reader of the screen nothing either (the window kept from an earlier handing out and
  // written later would pass unseen: nothing keeps it).
  uint64_t ChangeSerial() const { return window_handouts_ + mode_serial_ + dac_serial_; }
  Picture Snapshot() const;
  void SnapshotInto(Picture& picture) const;  // reuses picture's storage
  // The palette index of every pixel, Width() a line, in the modes that show 256 colours
  // through the DAC (13h and the 8-bit VESA modes): for exports that make one index
  // transparent. False, and nothing written, in every other mode. Pixels past the card's
  // memory, which show black, are given index 0.
  bool SnapshotIndices(std::vector<uint8_t>& indices) const;
  // The same picture as 32-bit words 0x00RRGGBB (the window's own layout), Width() of
  // them a line, lines `pitch` bytes apart. Nothing is written in text mode.
  void SnapshotXrgb(uint8_t* pixels, size_t pitch) const;
  // Lines first to first + lines - 1 of it (those that exist), the first at `pixels`.
  void SnapshotXrgb(uint8_t* pixels, size_t pitch, uint16_t first, uint16_t lines) const;
  // The lines that look different since the last call, in bands from the top: those whose
  // bytes differ from what they held then, and every line after a mode set or, where the
  // colours come through the DAC, a change of them. Each call starts the record afresh, so
  // one presenter alone asks. Nothing in text mode. Const: what it changes is only the
  // record of what has been seen, never the screen.
  void TakeChangedLines(std::vector<LineBand>& bands) const;

  const VideoCard& Card() const { return card_; }
  // Card memory, then the 64 KiB that a window at its end spills into.
  std::span<const uint8_t> Vram() const { return {vram_, vram_size_}; }
  const uint8_t* Dac() const { return dac_; }
  uint32_t BankSwitches() const { return bank_switches_; }
  // VBE calls made with this function number (AL), answered or not.
  uint32_t VbeCalls(uint8_t function) const { return vbe_calls_[function]; }

  // Where conventional memory lies: a free arena for AllocateLow, and the adapter's ROM
  // area that holds its identification and, on most cards, the mode list.
  static constexpr uint16_t kLowSegment = 0x1000;
  static constexpr uint32_t kLowSize = 0x10000;
  static constexpr uint16_t kRomSegment = 0xC000;
  // The VRAM byte offset the window shows now (a VESA mode), or UINT32_MAX for the sink.
  uint32_t WindowOffset() const { return window_offset_; }

 private:
  template <class Layout>
  void Render(uint8_t* out, size_t pitch, uint32_t first, uint32_t end) const;
  void ClearVram();
  void BuildRom();  // the identification string and the mode list, from card_
  void ShowWindow(uint8_t* base, uint32_t offset);
  void MarkShown(uint32_t offset);
  void LoadDefaultDac(uint8_t mode);
  uint16_t ControllerInfo(FarPtr buffer);
  uint16_t ModeInfo(uint16_t number, FarPtr buffer);
  uint16_t SetVesa(uint16_t bx);
  uint16_t MoveWindow(uint16_t bh, uint16_t bl, uint16_t position);
  const VesaModeEntry* FindMode(uint16_t number) const;

  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  using Memory = std::unique_ptr<uint8_t[], Free>;

  VideoCard card_;
  size_t vram_size_ = 0;
  // All the adapter's memory in one block taken from the host as fresh pages, which read as
  // zero without being touched: a screen costs memory and time only where it is drawn.
  Memory memory_;
  uint8_t* vram_ = nullptr;  // card memory, then 64 KiB that a window at the end spills into
  uint8_t* sink_ = nullptr;  // 64 KiB
  uint8_t* low_ = nullptr;   // conventional memory: the arena at kLowSegment
  // Which 64 KiB blocks of vram_ a window has shown, and so may have been written: since
  // the last clear, and since the last TakeChangedLines. Nothing is counted as the
  // decoders write; a write can only land where a window is.
  std::vector<uint8_t> shown_since_clear_;
  mutable std::vector<uint8_t> shown_since_take_;
  // The screen's bytes as the last TakeChangedLines saw them, line after line.
  mutable std::unique_ptr<uint8_t[]> seen_;
  mutable size_t seen_size_ = 0;
  mutable uint32_t taken_serial_ = UINT32_MAX;  // the mode the last TakeChangedLines saw
  mutable bool dac_changed_ = false;
  uint32_t dac_serial_ = 0;       // counts changes of the DAC
  mutable std::unique_ptr<XrgbPalette> palette_;  // the DAC as words, as of palette_serial_
  mutable uint32_t palette_serial_ = 0;
  std::vector<uint8_t> rom_;  // the adapter's ROM area at kRomSegment
  uint32_t rom_list_ = 0;     // offset of the mode list in rom_
  ScreenWindow window_;
  uint32_t window_offset_ = 0;
  uint8_t dac_[768] = {};
  uint8_t bios_mode_ = 3;    // 03h, 0Dh, 11h, 13h, or 0xFF for a VESA mode
  int vesa_mode_ = -1;       // index into card_.modes when a VESA mode is set
  uint32_t mode_serial_ = 0;
  uint64_t window_handouts_ = 0;
  uint32_t bank_switches_ = 0;
  uint32_t vbe_calls_[256] = {};
  std::map<uint32_t, uint32_t> low_blocks_;  // arena offset -> size of each block in use
};

}  // namespace flicrun
