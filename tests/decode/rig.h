// A player run on the test platform that keeps the screen memory of every frame, for the
// decoder tests: the bytes in VRAM are what the decoders wrote, before any palette or
// snapshot conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"
#include "startup/entry.h"
#include "support/test_platform.h"

namespace flicrun::testing {

class VramConsole : public ScriptConsole {
 public:
  VramConsole(MemoryDos& dos, PcDisplay& display, uint32_t keep)
      : ScriptConsole(dos, display), display_(display), keep_(keep) {}
  std::vector<std::vector<uint8_t>> screens;  // VRAM at each frame's keyboard poll
  bool KeyPressed() override {
    uint32_t before = polls;
    bool waiting = ScriptConsole::KeyPressed();
    if (polls != before) {
      const auto vram = display_.Vram();
      screens.emplace_back(vram.begin(), vram.begin() + std::min<size_t>(keep_, vram.size()));
    }
    return waiting;
  }

 private:
  PcDisplay& display_;
  uint32_t keep_;
};

struct Rig {
  explicit Rig(VideoCard card = VideoCard::Standard(), uint32_t keep = 2u << 20)
      : display(std::move(card)), console(dos, display, keep),
        platform{dos, console, display, arrays, {}} {}

  int Play(const std::vector<uint8_t>& animation, std::vector<std::string> args = {"/S0", "/L1"}) {
    dos.file = SelfPlayingFile(std::vector<uint8_t>(1000, 0x90), animation);
    dos.args = std::move(args);
    platform.exit = ExitState{};
    return RunProgram(platform);
  }
  int Play(const encode::Animation& animation, std::vector<std::string> args = {"/S0", "/L1"}) {
    return Play(encode::Write(animation), std::move(args));
  }

  MemoryDos dos;
  PcDisplay display;
  HeapArrays arrays;
  VramConsole console;
  Platform platform;
};

// The arguments that play an animation once, from the replay cache or through the reader.
inline const std::vector<std::string> kInBuffer = {"/S0", "/L1"};
inline const std::vector<std::string> kReader = {"/S0", "/L1", "/NOXMS"};

// n bytes counting up from `start` by `step`.
inline std::vector<uint8_t> Ramp(size_t n, uint8_t start = 1, uint8_t step = 1) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i * step);
  return b;
}

// A card that has no 24-bit 640x480 mode, so true-colour pictures get 32 bits.
inline VideoCard ThirtyTwoBitCard() {
  VideoCard card;
  card.modes = {{0x101, 8, 640, 480, 64, 0}, {0x128, 32, 640, 480, 64, 0}};
  return card;
}

// A screen kind for the tables of cases played on every screen.
struct Kind {
  const char* name;
  uint16_t width, height, depth;
  bool fli;
  VideoCard card = VideoCard::Standard();
};

}  // namespace flicrun::testing
