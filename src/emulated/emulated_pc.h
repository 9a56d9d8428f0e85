// The machine flicpack runs the player on: the self-playing image served from memory as
// the program's own file, a virtual clock that the player's waits move forward (so a run
// takes no real time and every frame delay is measured exactly), the capture console that
// hands each shown frame over at the keyboard poll and collects the player's messages, the
// emulated display adapter, and the heap block store for the replay cache.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/headless/headless_console.h"
#include "platform/host/heap_arrays.h"
#include "platform/pc/pc_display.h"
#include "platform/platform.h"

namespace flicpack {

class ImageDos : public flicrun::Dos {
 public:
  explicit ImageDos(flicrun::VirtualClock& clock) : clock_(clock) {}
  std::vector<uint8_t> image;  // the program file: player, animation, trailer
  std::vector<std::string> args;

  std::string ProgramPath() override { return "/flicpack/PLAYER"; }
  std::vector<std::string> Arguments() override { return args; }
  std::unique_ptr<flicrun::DosFile> OpenRead(const std::string& path, uint16_t& error) override;
  uint32_t MillisecondsSinceMidnight() override { return clock_.ms; }
  const uint8_t* CountryCaseMap() override { return flicrun::CodePage437CaseMap(); }

 private:
  flicrun::VirtualClock& clock_;
};

// What happens at each keyboard poll: the poll's number (0 after the first frame) and the
// virtual clock then. Returning false presses Esc, which ends play after this frame.
using PollFn = std::function<bool(uint32_t poll, uint32_t clock_ms)>;

struct EmulatedPc {
  explicit EmulatedPc(flicrun::VideoCard card = flicrun::VideoCard::Standard())
      : dos(clock),
        display(std::move(card)),
        console(display, [this](const flicrun::PcDisplay&, uint32_t poll) {
          return on_poll ? on_poll(poll, clock.ms) : true;
        }, &clock),
        platform{dos, console, display, arrays, {}} {}
  EmulatedPc(const EmulatedPc&) = delete;
  EmulatedPc& operator=(const EmulatedPc&) = delete;

  PollFn on_poll;
  flicrun::VirtualClock clock;
  ImageDos dos;
  flicrun::PcDisplay display;
  flicrun::HeapArrays arrays;
  flicrun::CaptureConsole console;
  flicrun::Platform platform;
};

}  // namespace flicpack
