#include "platform/term/term_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/headless/headless_console.h"
#include "platform/host/host_clock.h"
#include "platform/host/job_control.h"
#include "platform/host/signals.h"
#include "platform/term/term_kitty.h"
#include "platform/term/term_sixel.h"

namespace flicrun {
namespace {

constexpr char kEnterPicture[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
constexpr char kLeavePicture[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
// Leaving a picture in pixels, at any point of writing one: a string terminator ends a
// sixel picture cut short, and an empty last chunk a kitty one (a terminator where none is
// open is ignored); then the pictures go, and the screen with them.
constexpr char kLeaveSixel[] = "\x1b\\\x1b[2J\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char kLeaveKitty[] =
    "\x1b\\\x1b_Gm=0,q=2;\x1b\\\x1b_Ga=d,d=A,q=2\x1b\\\x1b[2J\x1b[0m\x1b[?25h\x1b[?1049l";
// Bytes written at a time. Pictures go through a descriptor of their own that does not
// wait (the terminal's own is shared with the shell, and stays as it is); where none can
// be opened, in small pieces, each once the terminal says it takes more.
constexpr size_t kWriteChunk = 65536;
constexpr size_t kWaitingChunk = 256;

// The terminal's size in cells; 80 x 24 when it does not say.
winsize SizeOf(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    size.ws_col = 80;
    size.ws_row = 24;
  }
  return size;
}

}  // namespace

std::unique_ptr<TermConsole> TermConsole::Open(const PcDisplay& display) {
  const TermColours colours = ColoursOf(std::getenv("TERM"), std::getenv("COLORTERM"));
  if (colours == TermColours::kNone) return nullptr;
  std::optional<TermGraphics> graphics = ForcedGraphics(std::getenv("FLICRUN_TERM_GRAPHICS"));
  // Nothing is asked where the answer is known: tmux and screen pass neither protocol on,
  // and the Linux console would show the questions.
  const std::string_view term = std::getenv("TERM") ? std::getenv("TERM") : "";
  if (!graphics && (UnderMultiplexer(std::getenv("TERM"), std::getenv("TMUX"), std::getenv("STY")) ||
                    term == "linux"))
    graphics = TermGraphics::kBlocks;
  if (::isatty(STDOUT_FILENO))
    return Open(display, STDOUT_FILENO, -1, STDOUT_FILENO, colours, graphics);
  // Output into a file or a pipe (`./intro > log`, `./intro | cat`): the picture and the
  // keys on the terminal the program was started from, the messages where they were sent.
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return nullptr;
  auto console = Open(display, tty, tty, STDOUT_FILENO, colours, graphics);
  if (!console) {
    ::close(tty);
    return nullptr;
  }
  console->own_fd_ = tty;
  return console;
}

std::unique_ptr<TermConsole> TermConsole::Open(const PcDisplay& display, int out_fd, int in_fd,
                                               int text_fd, TermColours colours,
                                               std::optional<TermGraphics> graphics) {
  if (colours == TermColours::kNone || !::isatty(out_fd)) return nullptr;
  // A program in the background of its terminal would be stopped by its first change of
  // the terminal's modes; it plays without a picture instead.
  pid_t foreground = ::tcgetpgrp(out_fd);
  if (foreground >= 0 && foreground != ::getpgrp()) return nullptr;
  int own = -1;
  if (in_fd < 0) {
    if (::isatty(STDIN_FILENO)) {
      in_fd = STDIN_FILENO;
    } else {
      // Read and write: the signal handlers write there what gives the terminal back.
      own = in_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (in_fd < 0) return nullptr;
    }
  }
  termios saved{};
  if (::tcgetattr(in_fd, &saved) != 0) {
    if (own >= 0) ::close(own);
    return nullptr;
  }
  return std::unique_ptr<TermConsole>(new TermConsole(
      display, out_fd, in_fd, text_fd < 0 ? out_fd : text_fd, own, saved, colours, graphics));
}

TermConsole::TermConsole(const PcDisplay& display, int out_fd, int in_fd, int text_fd,
                         int own_fd, const termios& saved, TermColours colours,
                         std::optional<TermGraphics> graphics)
    : display_(display),
      out_fd_(out_fd),
      in_fd_(in_fd),
      text_fd_(text_fd),
      own_fd_(own_fd),
      saved_(saved),
      colours_(colours) {
  seen_serial_ = display_.ModeSerial();
  raw_ = saved_;
  // Keys one by one and unechoed. Ctrl-C still raises SIGINT, the break key, and Ctrl-Z
  // still suspends (the handler gives the terminal back first); Ctrl-\ becomes a plain
  // key, and Ctrl-S cannot freeze the picture.
  raw_.c_lflag &= tcflag_t(~(ICANON | ECHO | IEXTEN));
  raw_.c_iflag &= tcflag_t(~(IXON | ICRNL));
  raw_.c_cc[VMIN] = 0;
  raw_.c_cc[VTIME] = 0;
  raw_.c_cc[VQUIT] = _POSIX_VDISABLE;
  // Where the stop signal is ignored (started so by a program that wants no stops), Ctrl-Z
  // stays a plain key, as it is then anyway.
  suspendable_ = !StopSignalIgnored();
  if (suspendable_) {
    CatchStops(in_fd_, out_fd_, saved_);
  } else {
    raw_.c_cc[VSUSP] = _POSIX_VDISABLE;
  }
  ArmRestore();
  modes_set_ = ::tcsetattr(in_fd_, TCSANOW, &raw_) == 0;
  ChooseGraphics(graphics);
  ArmRestore();  // how a picture of the kind chosen is left
}

void TermConsole::ChooseGraphics(std::optional<TermGraphics> graphics) {
  bool shared_memory = false;
  if (graphics) {
    graphics_ = *graphics;
    CellSizeOf(out_fd_, cell_width_, cell_height_);
  } else if (modes_set_) {
    // Shared memory is asked for only where the terminal may be on this machine.
    const char* ssh = std::getenv("SSH_CONNECTION");
    const TermProbe probe = ProbeTerminal(in_fd_, out_fd_, keys_, !(ssh && *ssh));
    graphics_ = probe.graphics;
    shared_memory = probe.shared_memory;
    cell_width_ = probe.cell_width;
    cell_height_ = probe.cell_height;
    colour_registers_ = probe.colour_registers;
    sixel_width_ = probe.sixel_width;
    sixel_height_ = probe.sixel_height;
  } else {
    graphics_ = TermGraphics::kBlocks;  // answers would be echoed: nothing is asked
  }
  if (graphics_ != TermGraphics::kBlocks && (cell_width_ <= 0 || cell_height_ <= 0)) {
    // Forced, on a terminal that gives no cell size: the usual one.
    cell_width_ = 8;
    cell_height_ = 16;
  }
  if (graphics_ != TermGraphics::kBlocks) {
    // The same terminal again, opened so that its writes never wait.
    char path[256];
    if (::ttyname_r(out_fd_, path, sizeof path) == 0)
      picture_fd_ = ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  if (graphics_ == TermGraphics::kKitty) {
    painter_ = std::make_unique<KittyPainter>(shared_memory ? KittyTransfer::kSharedMemory
                                                            : KittyTransfer::kZlib);
  } else if (graphics_ == TermGraphics::kSixel) {
    painter_ = std::make_unique<SixelPainter>(colour_registers_, sixel_width_, sixel_height_);
  }
}

std::string_view TermConsole::LeaveSequence() const {
  switch (graphics_) {
    case TermGraphics::kKitty: return {kLeaveKitty, sizeof kLeaveKitty - 1};
    case TermGraphics::kSixel: return {kLeaveSixel, sizeof kLeaveSixel - 1};
    default: return {kLeavePicture, sizeof kLeavePicture - 1};
  }
}

TermConsole::~TermConsole() {
  // Taken back first when the program went on in the foreground since its last poll.
  TakeTerminal();
  if (taken_) {
    if (in_picture_) LeavePicture();
    if (modes_set_) ::tcsetattr(in_fd_, TCSANOW, &saved_);
  } else {
    // Still in the background: the terminal is as it was; only the messages are due.
    in_picture_ = false;
    if (!pending_text_.empty()) WriteFully(text_fd_, pending_text_);
  }
  ClearTerminalRestore();
  if (suspendable_) ReleaseStops();
  if (own_fd_ >= 0) ::close(own_fd_);
  if (picture_fd_ >= 0) ::close(picture_fd_);
}

void TermConsole::ArmRestore() {
  const std::string_view leave = LeaveSequence();
  if (in_picture_) {
    SetTerminalRestore(in_fd_, &saved_, leave.data(), leave.size());
  } else {
    SetTerminalRestore(in_fd_, &saved_, nullptr, 0);
  }
  if (suspendable_) SetStopLeave(in_picture_, leave.data(), leave.size());
}

void TermConsole::TakeTerminal() {
  if (!GoneOnSinceStop() && taken_) return;
  ForgetGoingOn();
  pid_t foreground = ::tcgetpgrp(in_fd_);
  if (foreground >= 0 && foreground != ::getpgrp()) {
    taken_ = false;  // went on in the background: the terminal is the shell's until `fg`
    return;
  }
  if (modes_set_) ::tcsetattr(in_fd_, TCSANOW, &raw_);
  taken_ = true;
  if (in_picture_) {
    // What was being written when the program stopped was cut off there, and the
    // pictures went with the screen: all is drawn again.
    queue_.clear();
    queued_at_ = 0;
    if (painter_) painter_->Forget();
    Emit(kEnterPicture);
    shown_.clear();
    layout_ = TermLayout{};
    dirty_ = true;
    last_present_ = 0;
  }
}

void TermConsole::Emit(std::string_view bytes) {
  // Whole: a stop in the middle would leave half a sequence before the handler's own.
  BlockStop block;
  WriteFully(out_fd_, bytes);
}

void TermConsole::EnterPicture() {
  in_picture_ = true;
  ArmRestore();
  if (taken_) Emit(kEnterPicture);
  shown_.clear();
  layout_ = TermLayout{};
  if (painter_) painter_->Forget();
}

void TermConsole::LeavePicture() {
  // A picture still being written is cut off: the leaving sequence ends it.
  queue_.clear();
  queued_at_ = 0;
  if (painter_) painter_->Forget();
  if (taken_) Emit(LeaveSequence());
  in_picture_ = false;
  ArmRestore();
  if (!pending_text_.empty()) {
    WriteFully(text_fd_, pending_text_);
    pending_text_.clear();
  }
}

void TermConsole::Sync() {
  uint32_t serial = display_.ModeSerial();
  if (serial == seen_serial_) return;
  seen_serial_ = serial;
  if (display_.InTextMode()) {
    dirty_ = false;
    if (in_picture_) LeavePicture();
  } else {
    if (!in_picture_) EnterPicture();
    shown_.clear();  // a new mode: every cell is drawn again
    if (painter_) painter_->Forget();
    dirty_ = true;
  }
}

void TermConsole::Write(std::string_view text) {
  Sync();
  if (in_picture_ && text_fd_ == out_fd_) {
    pending_text_ += text;  // shown on the normal screen, once play has left the picture
  } else {
    WriteFully(text_fd_, text);
  }
}

void TermConsole::PumpInput() {
  char buffer[256];
  while (input_open_ && taken_) {
    pollfd p{in_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    if (!(p.revents & POLLIN)) {
      if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) input_open_ = false;
      break;
    }
    ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
    if (n <= 0) {
      input_open_ = false;  // the terminal has gone: no more keys, and nothing to wait on
      break;
    }
    keys_.Feed(std::string_view(buffer, size_t(n)), MonotonicMicros());
    if (size_t(n) < sizeof buffer) break;
  }
  keys_.Settle(MonotonicMicros());
}

bool TermConsole::KeyPressed() {
  TakeTerminal();
  if (!in_poll_) {
    // A new poll: the player has drawn a frame.
    Sync();
    if (in_picture_) dirty_ = true;
    if (in_picture_ && painter_) ++frames_drawn_;
    PresentIfDue();
  }
  PumpInput();
  in_poll_ = keys_.KeyWaiting();
  return in_poll_;
}

uint8_t TermConsole::ReadKey() { return keys_.ReadKey(); }

bool TermConsole::BreakPending() { return BreakKeyPressed(); }

void TermConsole::PresentIfDue() {
  if (!in_picture_ || !taken_) return;
  if (painter_) Flush();
  if (!dirty_) return;
  if (MonotonicMicros() - last_present_ < PresentInterval()) return;
  Present();
}

uint64_t TermConsole::PresentInterval() const {
  // Pictures in pixels take time to make (a large terminal's, milliseconds): they are made
  // no more often than leaves the player at least half of its time.
  return painter_ ? std::max(kPixelIntervalMicros, 2 * paint_micros_) : kPresentIntervalMicros;
}

void TermConsole::Flush() {
  const int fd = picture_fd_ >= 0 ? picture_fd_ : out_fd_;
  while (queued_at_ < queue_.size()) {
    // Gone on after a stop since: the rest of this picture is not wanted.
    if (GoneOnSinceStop()) return;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) return;
    const size_t n = std::min(picture_fd_ >= 0 ? kWriteChunk : kWaitingChunk, queue_.size() - queued_at_);
    BlockStop block;
    ssize_t written = ::write(fd, queue_.data() + queued_at_, n);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (written <= 0) {
      queue_.clear();  // the terminal has gone
      queued_at_ = 0;
      return;
    }
    queued_at_ += size_t(written);
  }
  queue_.clear();
  queued_at_ = 0;
}

void TermConsole::PresentPixels() {
  // While the terminal has not taken the last picture yet, frames are not sent: the
  // newest one goes once it has.
  if (!queue_.empty()) return;
  ++frames_sent_;
  dirty_ = false;
  last_present_ = MonotonicMicros();
  const winsize size = SizeOf(out_fd_);
  TermGrid grid{size.ws_col, size.ws_row, cell_width_, cell_height_};
  int cell_w = 0, cell_h = 0;
  CellSizeOf(out_fd_, cell_w, cell_h);
  if (cell_w > 0) {
    grid.cell_width = cell_w;  // the font changed size, or the window did
    grid.cell_height = cell_h;
  }
  display_.SnapshotInto(picture_);
  if (!(grid == grid_) || picture_.width != sent_picture_.width ||
      picture_.height != sent_picture_.height) {
    // Resized, or another mode: start from a clear screen.
    grid_ = grid;
    painter_->Remove(queue_);
    queue_ += "\x1b[2J";
  }
  sent_picture_.width = picture_.width;
  sent_picture_.height = picture_.height;
  painter_->Draw(picture_, grid_, queue_);
  paint_micros_ = MonotonicMicros() - last_present_;
  Flush();
}

void TermConsole::Present() {
  if (painter_) {
    PresentPixels();
    return;
  }
  dirty_ = false;
  last_present_ = MonotonicMicros();
  const winsize size = SizeOf(out_fd_);
  display_.SnapshotInto(picture_);
  TermLayout layout = FitPicture(picture_.width, picture_.height, size.ws_col, size.ws_row);
  out_.clear();
  if (!(layout == layout_)) {
    // Resized, or another mode: start from a clear screen.
    layout_ = layout;
    shown_.clear();
    out_ += "\x1b[0m\x1b[2J";
  }
  ScalePicture(picture_, layout_, cells_);
  DrawCells(cells_, shown_, layout_, out_, colours_);
  if (!out_.empty()) Emit(out_);
}

void TermConsole::Idle(uint32_t milliseconds) {
  TakeTerminal();
  Sync();
  uint64_t now = MonotonicMicros();
  uint64_t until = IdleDeadline(milliseconds);
  const bool writing = taken_ && queued_at_ < queue_.size();
  // A picture due is drawn when its time comes, or (pixels) once the terminal has taken
  // the last one.
  if (dirty_ && in_picture_ && !writing) until = std::min(until, last_present_ + PresentInterval());
  if (uint64_t due = keys_.SettleDue()) until = std::min(until, due);
  uint64_t sleep = until > now ? until - now : 0;
  if ((input_open_ || writing) && taken_) {
    pollfd p[2] = {{input_open_ ? in_fd_ : -1, POLLIN, 0}, {writing ? (picture_fd_ >= 0 ? picture_fd_ : out_fd_) : -1, POLLOUT, 0}};
    timespec span{time_t(sleep / 1000000), long(sleep % 1000000) * 1000L};
    // A key, room in the terminal or a signal ends the sleep early; the player reads the
    // clock again anyway.
    if (::ppoll(p, 2, &span, nullptr) > 0) {
      if (p[0].revents) PumpInput();
      if (p[1].revents) Flush();
    }
  } else {
    SleepMicros(sleep);
  }
  keys_.Settle(MonotonicMicros());
  PresentIfDue();
}

}  // namespace flicrun
