// Front ends without a picture.
//
// HeadlessConsole: the player with no display and no terminal (output redirected, a
// service, a pipe). It plays with the same timing, shows nothing and has no keys; messages
// go to standard output.
//
// CaptureConsole: hands the emulated screen to a callback at every keyboard poll, that is
// once after every frame the player has drawn, for exports and tests. With a virtual clock
// the player's waits take no time at all.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/pc/pc_display.h"

namespace flicrun {

// Writes all of `text` to `fd`, retrying short writes; false when the descriptor refuses.
// Calls write(2) alone, so signal handlers may use it.
bool WriteFully(int fd, std::string_view text);

class HeadlessConsole : public Console {
 public:
  explicit HeadlessConsole(int out_fd = STDOUT_FILENO) : out_fd_(out_fd) {}

  void Write(std::string_view text) override;
  bool KeyPressed() override { return false; }
  uint8_t ReadKey() override { return 0; }
  bool BreakPending() override;
  void Idle(uint32_t milliseconds) override;

 private:
  int out_fd_;
};

// A time of day that only moves when told to, starting at noon (so no run meets midnight
// unless a test asks for it).
struct VirtualClock {
  uint32_t ms = 12u * 3600 * 1000;
  void Advance(uint32_t step) { ms = uint32_t((uint64_t(ms) + step) % 86400000u); }
};

// Another Dos with its time of day taken from a virtual clock.
class VirtualClockDos : public Dos {
 public:
  VirtualClockDos(Dos& inner, VirtualClock& clock) : inner_(inner), clock_(clock) {}
  std::string ProgramPath() override { return inner_.ProgramPath(); }
  std::vector<std::string> Arguments() override { return inner_.Arguments(); }
  std::unique_ptr<DosFile> OpenRead(const std::string& path, uint16_t& error) override {
    return inner_.OpenRead(path, error);
  }
  uint32_t MillisecondsSinceMidnight() override { return clock_.ms; }
  const uint8_t* CountryCaseMap() override { return inner_.CountryCaseMap(); }

 private:
  Dos& inner_;
  VirtualClock& clock_;
};

class CaptureConsole : public Console {
 public:
  // Called at every keyboard poll with the screen as the frame left it and the poll's
  // number (0 after the first frame). Returning false presses Esc: the player ends after
  // this frame, as it would at the keyboard.
  using FramePoll = std::function<bool(const PcDisplay& display, uint32_t poll)>;

  // With `clock`, Idle returns at once and moves the clock by the time asked for; without,
  // the player waits in real time.
  CaptureConsole(const PcDisplay& display, FramePoll on_poll, VirtualClock* clock = nullptr)
      : display_(display), on_poll_(std::move(on_poll)), clock_(clock) {}

  // Everything the player wrote.
  const std::string& Output() const { return output_; }
  uint32_t Polls() const { return polls_; }

  void Write(std::string_view text) override { output_ += text; }
  bool KeyPressed() override;
  uint8_t ReadKey() override;
  bool BreakPending() override { return false; }
  void Idle(uint32_t milliseconds) override;

 private:
  const PcDisplay& display_;
  FramePoll on_poll_;
  VirtualClock* clock_;
  std::string output_;
  uint32_t polls_ = 0;
  bool in_poll_ = false;  // a key of this poll is still waiting to be read
  bool escape_ = false;
};

}  // namespace flicrun
