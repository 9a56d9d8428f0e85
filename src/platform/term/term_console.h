// The terminal front end: the emulated screen drawn on the terminal's alternate screen, in
// real pixels where the terminal takes pictures (the kitty graphics protocol, sixel),
// else with half blocks in the colours the terminal has; the keys read from the raw
// terminal, and the terminal given back as it was on every ending and while the program
// is suspended (Ctrl-Z; the picture is drawn again when it goes on).
//
// Pictures in pixels are large, and the terminal takes them at its own pace: they are
// written only as fast as it reads, never holding up the player. A frame that comes while
// the last is still being written is not sent; the terminal gets the newest picture once
// it has taken the last.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/pc/pc_display.h"
#include "platform/pc/watched_video.h"
#include "platform/term/term_keys.h"
#include "platform/term/term_picture.h"
#include "platform/term/term_pixels.h"
#include "platform/term/term_probe.h"
#include "platform/term/term_sixel.h"

namespace flicrun {

class TermConsole : public Console, public ModeObserver {
 public:
  // The console on the program's terminal: the one standard output shows, else (output
  // into a file or a pipe) the controlling terminal, whose keys it reads too; messages go
  // to standard output either way. Colours as TERM and COLORTERM say. nullptr when there
  // is no terminal, it cannot show a picture (TERM=dumb) or the program runs in the
  // background of it. Pixels or half blocks as FLICRUN_TERM_GRAPHICS forces, else as the
  // terminal answers (half blocks under tmux and screen).
  static std::unique_ptr<TermConsole> Open(const PcDisplay& display);
  // The console drawing on `out_fd` with keys from `in_fd` (standard input when it is a
  // terminal, else the controlling terminal when -1) and messages to `text_fd` (`out_fd`
  // when -1). nullptr when `out_fd` is no terminal or the program runs in the background
  // of it. `graphics`: how the picture is drawn, or nullopt to ask the terminal.
  static std::unique_ptr<TermConsole> Open(const PcDisplay& display, int out_fd, int in_fd,
                                           int text_fd = -1,
                                           TermColours colours = TermColours::kDirect,
                                           std::optional<TermGraphics> graphics = TermGraphics::kBlocks);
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
  // In pixels, as often as a window shows them; the terminal's pace may bound it further.
  static constexpr uint64_t kPixelIntervalMicros = 1000000 / 60;

  TermGraphics Graphics() const { return graphics_; }
  // In pixels: the frames the player has drawn, and those of them sent to the terminal
  // (the others came while the terminal was still taking a picture, or too soon after one).
  uint64_t FramesDrawn() const { return frames_drawn_; }
  uint64_t FramesSent() const { return frames_sent_; }

 private:
  TermConsole(const PcDisplay& display, int out_fd, int in_fd, int text_fd, int own_fd,
              const termios& saved, TermColours colours, std::optional<TermGraphics> graphics);

  void Sync();  // follows the display into and out of the graphics modes
  void EnterPicture();
  void LeavePicture();
  void ArmRestore();
  void PumpInput();
  void PresentIfDue();
  void Present();
  void Emit(std::string_view bytes);
  void ChooseGraphics(std::optional<TermGraphics> graphics);
  void PresentPixels();
  // Writes of the queued picture what the terminal takes without waiting.
  void Flush();
  std::string_view LeaveSequence() const;
  uint64_t PresentInterval() const;
  // Raw modes, and the picture again, after a suspension; nothing while it is ours.
  void TakeTerminal();


  const PcDisplay& display_;
  int out_fd_;
  int in_fd_;
  int text_fd_;
  int own_fd_;  // opened here (the controlling terminal), or -1
  int picture_fd_ = -1;  // the terminal again, not waiting, for pictures in pixels; or -1
  termios saved_{};
  termios raw_{};
  TermColours colours_;
  bool modes_set_ = false;
  bool suspendable_ = false;  // Ctrl-Z stops the program, which has its handler for it
  bool taken_ = true;         // the terminal is ours: raw, and the picture drawn on it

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

  TermGraphics graphics_ = TermGraphics::kBlocks;
  std::unique_ptr<PixelPainter> painter_;
  int cell_width_ = 0, cell_height_ = 0;  // as the terminal said at start
  int colour_registers_ = SixelPainter::kRegisters;
  int sixel_width_ = SixelPainter::kMaxSize, sixel_height_ = SixelPainter::kMaxSize;
  TermGrid grid_;                         // as last drawn on
  Picture sent_picture_;
  std::string queue_;  // the picture being written, from queued_at_ on
  size_t queued_at_ = 0;
  uint64_t frames_drawn_ = 0, frames_sent_ = 0;
  uint64_t paint_micros_ = 0;  // what making the last picture took
};

}  // namespace flicrun
