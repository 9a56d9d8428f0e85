// A player run on the test platform that keeps the screen memory of every frame, for the
// decoder tests: the bytes in VRAM are what the decoders wrote, before any palette or
// snapshot conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encode/flic_writer.h"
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

}  // namespace flicrun::testing
