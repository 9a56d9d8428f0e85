// The machine flicpack runs the player on: the self-playing image served from memory as
// the program's own file, a virtual clock that the player's waits move forward (so a run
// takes no real time and every frame delay is measured exactly), a console that hands each
// shown frame to a callback at the keyboard poll and collects the player's messages, the
// emulated display adapter, and the heap block store for the replay cache.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/heap_arrays.h"
#include "platform/pc/pc_display.h"
#include "platform/platform.h"

namespace flicpack {

class ImageDos : public flicrun::Dos {
 public:
  std::vector<uint8_t> image;  // the program file: player, animation, trailer
  std::vector<std::string> args;
  uint32_t clock_ms = 12u * 3600 * 1000;  // noon: no midnight in any reasonable run

  std::string ProgramPath() override { return "/flicpack/PLAYER"; }
  std::vector<std::string> Arguments() override { return args; }
  std::unique_ptr<flicrun::DosFile> OpenRead(const std::string& path, uint16_t& error) override;
  uint32_t MillisecondsSinceMidnight() override { return clock_ms; }
  const uint8_t* CountryCaseMap() override { return flicrun::CodePage437CaseMap(); }
  void Advance(uint32_t ms) { clock_ms = (clock_ms + ms) % 86400000u; }
};

// What the console reports at each keyboard poll: the poll's number (0 after the first
// frame) and the virtual clock then. Returning false presses Esc, which ends play after
// this frame as it would at the keyboard.
using PollFn = std::function<bool(uint32_t poll, uint32_t clock_ms)>;

class CaptureConsole : public flicrun::Console {
 public:
  explicit CaptureConsole(ImageDos& dos) : dos_(dos) {}
  PollFn on_poll;
  std::string output;  // everything the player wrote
  uint32_t polls = 0;

  void Write(std::string_view text) override { output += text; }
  bool KeyPressed() override;
  uint8_t ReadKey() override;
  bool BreakPending() override { return false; }
  void Idle(uint32_t milliseconds) override { dos_.Advance(milliseconds ? milliseconds : 1); }

 private:
  ImageDos& dos_;
  bool in_poll_ = false;  // keys of the current poll are still being read
  bool escape_ = false;
};

struct EmulatedPc {
  explicit EmulatedPc(flicrun::VideoCard card = flicrun::VideoCard::Standard())
      : display(std::move(card)), console(dos), platform{dos, console, display, arrays, {}} {}
  ImageDos dos;
  flicrun::PcDisplay display;
  flicrun::HeapArrays arrays;
  CaptureConsole console;
  flicrun::Platform platform;
};

}  // namespace flicpack
