// The window's 32-bit snapshot shows exactly what the RGB snapshot shows, in every kind of
// mode, lines padded or not and lines running past the card's memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/pc/pc_display.h"

namespace flicrun {
namespace {

struct Case {
  const char* name;
  int vga_mode;  // -1: the VESA mode below
  VesaModeEntry vesa;
  uint32_t vram_bytes = 2u << 20;
};

void FillMemory(PcDisplay& d, uint32_t seed) {
  // Every bank the card has, through the window as the player writes it.
  for (uint16_t bank = 0; bank < 32; ++bank) {
    d.Vbe(0x05, 0, 0, bank, {});
    for (uint32_t i = 0; i < ScreenWindow::kSize; ++i)
      d.Window().StoreByte(uint16_t(i), uint8_t((i + bank * 7919u) * 2654435761u >> (seed % 8 + 20)));
  }
  d.Vbe(0x05, 0, 0, 0, {});
}

TEST(PcDisplaySnapshot, XrgbWordsMatchTheRgbPicture) {
  const Case cases[] = {
      {"13h", 0x13, {}},
      {"0Dh", 0x0D, {}},
      {"11h", 0x11, {}},
      {"8-bit 1024x768", -1, {0x105, 8, 1024, 768, 64, 0}},
      {"8-bit padded lines", -1, {0x101, 8, 630, 480, 64, 640}},
      {"15-bit", -1, {0x110, 15, 640, 480, 64, 0}},
      {"16-bit", -1, {0x111, 16, 800, 600, 64, 0}},
      {"24-bit", -1, {0x112, 24, 640, 480, 64, 0}},
      {"32-bit", -1, {0x128, 32, 640, 480, 64, 0}},
      {"32-bit past a small card", -1, {0x129, 32, 800, 600, 64, 0}, 1u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoCard card = VideoCard::Standard();
    card.vram_bytes = c.vram_bytes;
    if (c.vga_mode < 0) card.modes = {c.vesa};
    PcDisplay d(card);
    std::vector<uint8_t> dac(768);
    for (size_t i = 0; i < dac.size(); ++i) dac[i] = uint8_t(i * 37 % 64);
    if (c.vga_mode >= 0) {
      d.SetMode(uint8_t(c.vga_mode));
      for (uint32_t i = 0; i < ScreenWindow::kSize; ++i) d.Window().StoreByte(uint16_t(i), uint8_t(i * 131 >> 3));
    } else {
      d.Vbe(0x02, c.vesa.number, 0, 0, {});
      FillMemory(d, c.vesa.bits);
    }
    d.SetDacBlock(0, 256, dac.data());
    const Picture rgb = d.Snapshot();
    ASSERT_GT(rgb.width, 0);
    // A pitch wider than the line, its spare words left as they were.
    const size_t pitch = size_t(rgb.width) * 4 + 12;
    std::vector<uint8_t> words(pitch * rgb.height, 0xEE);
    d.SnapshotXrgb(words.data(), pitch);
    size_t mismatches = 0;
    for (size_t y = 0; y < rgb.height; ++y) {
      for (size_t x = 0; x < rgb.width; ++x) {
        uint32_t w;
        std::memcpy(&w, &words[y * pitch + 4 * x], 4);
        const uint8_t* p = &rgb.rgb[(y * rgb.width + x) * 3];
        uint32_t expected = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        if (w != expected && mismatches++ < 3) ADD_FAILURE() << "pixel " << x << "," << y;
      }
      for (size_t i = size_t(rgb.width) * 4; i < pitch; ++i) EXPECT_EQ(words[y * pitch + i], 0xEE);
    }
    EXPECT_EQ(mismatches, 0u);

    // Bands of lines, the last one running past the picture: the same words.
    std::vector<uint8_t> band(pitch * 7, 0xEE);
    for (uint16_t first = 0; first < rgb.height; first = uint16_t(first + 7)) {
      d.SnapshotXrgb(band.data(), pitch, first, 7);
      const size_t lines = std::min<size_t>(7, rgb.height - first);
      ASSERT_EQ(std::memcmp(band.data(), &words[size_t(first) * pitch], lines * pitch), 0)
          << "band from line " << first;
    }
  }
}

TEST(PcDisplaySnapshot, XrgbWritesNothingInTextMode) {
  PcDisplay d;
  uint8_t word[4] = {1, 2, 3, 4};
  d.SnapshotXrgb(word, 4);
  EXPECT_EQ(word[0], 1);
  EXPECT_EQ(word[3], 4);
}

}  // namespace
}  // namespace flicrun
