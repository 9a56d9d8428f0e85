#include "platform/term/term_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>

#include "platform/headless/headless_console.h"
#include "platform/headless/host_clock.h"
#include "platform/headless/signals.h"

namespace flicrun {
namespace {

constexpr char kEnterPicture[] = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
constexpr char kLeavePicture[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

}  // namespace

std::unique_ptr<TermConsole> TermConsole::Open(const PcDisplay& display, int out_fd, int in_fd) {
  if (!::isatty(out_fd)) return nullptr;
  // A program in the background of its terminal would be stopped by its first change of
  // the terminal's modes; it plays without a picture instead.
  pid_t foreground = ::tcgetpgrp(out_fd);
  if (foreground >= 0 && foreground != ::getpgrp()) return nullptr;
  bool own = false;
  if (in_fd < 0) {
    if (::isatty(STDIN_FILENO)) {
      in_fd = STDIN_FILENO;
    } else {
      in_fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
      if (in_fd < 0) return nullptr;
      own = true;
    }
  }
  termios saved{};
  if (::tcgetattr(in_fd, &saved) != 0) {
    if (own) ::close(in_fd);
    return nullptr;
  }
  return std::unique_ptr<TermConsole>(new TermConsole(display, out_fd, in_fd, own, saved));
}

TermConsole::TermConsole(const PcDisplay& display, int out_fd, int in_fd, bool own_in_fd,
                         const termios& saved)
    : display_(display), out_fd_(out_fd), in_fd_(in_fd), own_in_fd_(own_in_fd), saved_(saved) {
  seen_serial_ = display_.ModeSerial();
  termios raw = saved_;
  // Keys one by one and unechoed. Ctrl-C still raises SIGINT, the break key; Ctrl-Z and
  // Ctrl-\ become plain keys, so the player cannot be stopped with the terminal raw, and
  // Ctrl-S cannot freeze the picture.
  raw.c_lflag &= tcflag_t(~(ICANON | ECHO | IEXTEN));
  raw.c_iflag &= tcflag_t(~(IXON | ICRNL));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  ArmRestore();
  modes_set_ = ::tcsetattr(in_fd_, TCSANOW, &raw) == 0;
}

TermConsole::~TermConsole() {
  if (in_picture_) LeavePicture();
  if (modes_set_) ::tcsetattr(in_fd_, TCSANOW, &saved_);
  ClearTerminalRestore();
  if (own_in_fd_) ::close(in_fd_);
}

void TermConsole::ArmRestore() {
  if (in_picture_) {
    SetTerminalRestore(in_fd_, &saved_, kLeavePicture, sizeof kLeavePicture - 1);
  } else {
    SetTerminalRestore(in_fd_, &saved_, nullptr, 0);
  }
}

void TermConsole::Emit(std::string_view bytes) { WriteFully(out_fd_, bytes); }

void TermConsole::EnterPicture() {
  in_picture_ = true;
  ArmRestore();
  Emit(kEnterPicture);
  shown_.clear();
  layout_ = TermLayout{};
}

void TermConsole::LeavePicture() {
  Emit(kLeavePicture);
  in_picture_ = false;
  ArmRestore();
  if (!pending_text_.empty()) {
    Emit(pending_text_);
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
    dirty_ = true;
  }
}

void TermConsole::Write(std::string_view text) {
  Sync();
  if (in_picture_) {
    pending_text_ += text;
  } else {
    Emit(text);
  }
}

void TermConsole::PumpInput() {
  char buffer[256];
  while (input_open_) {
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
  if (!in_poll_) {
    // A new poll: the player has drawn a frame.
    Sync();
    if (in_picture_) dirty_ = true;
    PresentIfDue();
  }
  PumpInput();
  in_poll_ = keys_.KeyWaiting();
  return in_poll_;
}

uint8_t TermConsole::ReadKey() { return keys_.ReadKey(); }

bool TermConsole::BreakPending() { return BreakKeyPressed(); }

void TermConsole::PresentIfDue() {
  if (!dirty_ || !in_picture_) return;
  if (MonotonicMicros() - last_present_ < kPresentIntervalMicros) return;
  Present();
}

void TermConsole::Present() {
  dirty_ = false;
  last_present_ = MonotonicMicros();
  winsize size{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    size.ws_col = 80;
    size.ws_row = 24;
  }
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
  DrawCells(cells_, shown_, layout_, out_);
  if (!out_.empty()) Emit(out_);
}

void TermConsole::Idle(uint32_t milliseconds) {
  Sync();
  uint64_t now = MonotonicMicros();
  uint64_t until = IdleDeadline(milliseconds);
  if (dirty_ && in_picture_) until = std::min(until, last_present_ + kPresentIntervalMicros);
  if (uint64_t due = keys_.SettleDue()) until = std::min(until, due);
  uint64_t sleep = until > now ? until - now : 0;
  if (input_open_) {
    pollfd p{in_fd_, POLLIN, 0};
    timespec span{time_t(sleep / 1000000), long(sleep % 1000000) * 1000L};
    // A key or a signal ends the sleep early; the player reads the clock again anyway.
    if (::ppoll(&p, 1, &span, nullptr) > 0) PumpInput();
  } else {
    SleepMicros(sleep);
  }
  keys_.Settle(MonotonicMicros());
  PresentIfDue();
}

}  // namespace flicrun
