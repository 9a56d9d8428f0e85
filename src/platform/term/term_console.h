// The terminal front end: the emulated screen drawn with 24-bit colour half blocks on the
// terminal's alternate screen, the keys read from the raw terminal, and the terminal given
// back as it was on every ending.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/headless/watched_video.h"
#include "platform/pc/pc_display.h"
#include "platform/term/term_keys.h"
#include "platform/term/term_picture.h"

namespace flicrun {

class TermConsole : public Console, public ModeObserver {
 public:
  // The console on the terminal that `out_fd` writes to, with keys from `in_fd` (standard
  // input when it is a terminal, else the controlling terminal when -1). nullptr when
  // `out_fd` is no terminal or the program runs in the background of it.
  static std::unique_ptr<TermConsole> Open(const PcDisplay& display, int out_fd = STDOUT_FILENO,
                                           int in_fd = -1);
  ~TermConsole() override;

  void Write(std::string_view text) override;
  bool KeyPressed() override;
  uint8_t ReadKey() override;
  bool BreakPending() override;
  void Idle(uint32_t milliseconds) override;
  void ModeSet() override { Sync(); }

  // Pictures are drawn at most this often, so a run without frame delay is not held up by
  // the terminal.
  static constexpr uint64_t kPresentIntervalMicros = 1000000 / 30;

 private:
  TermConsole(const PcDisplay& display, int out_fd, int in_fd, bool own_in_fd,
              const termios& saved);

  void Sync();  // follows the display into and out of the graphics modes
  void EnterPicture();
  void LeavePicture();
  void ArmRestore();
  void PumpInput();
  void PresentIfDue();
  void Present();
  void Emit(std::string_view bytes);

  const PcDisplay& display_;
  int out_fd_;
  int in_fd_;
  bool own_in_fd_;
  termios saved_{};
  bool modes_set_ = false;

  KeyDecoder keys_;
  bool input_open_ = true;
  bool in_poll_ = false;

  uint32_t seen_serial_ = 0;
  bool in_picture_ = false;  // on the alternate screen
  bool dirty_ = false;       // a picture waits to be drawn
  uint64_t last_present_ = 0;
  std::string pending_text_;  // written in a graphics mode; shown on the normal screen

  Picture picture_;
  TermLayout layout_;
  std::vector<uint32_t> cells_;
  std::vector<uint32_t> shown_;
  std::string out_;
};

}  // namespace flicrun
