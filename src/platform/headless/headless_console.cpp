/*
 * Answers the player's console calls without a display, sleeping in real time or advancing a
 * virtual clock, and turns a false from the frame callback into one Esc for KeyPressed and ReadKey
 * to deliver.
 */
#include "platform/headless/headless_console.h"

#include <cerrno>

#include "platform/host/host_clock.h"
#include "platform/host/signals.h"

namespace flicrun {

bool WriteFully(int fd, std::string_view text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= size_t(n);
  }
  return true;
}

void HeadlessConsole::Write(std::string_view text) { WriteFully(out_fd_, text); }

bool HeadlessConsole::BreakPending() { return BreakKeyPressed(); }

void HeadlessConsole::Idle(uint32_t milliseconds) { SleepUntilMicros(IdleDeadline(milliseconds)); }

bool CaptureConsole::KeyPressed() {
  if (!in_poll_) {
    // The first test of a poll: the frame before it has been drawn.
    uint32_t poll = polls_++;
    if (on_poll_ && !on_poll_(display_, poll)) escape_ = true;
  }
  // Once Esc is read, the next test still belongs to this poll and returns false without a
  // callback; the test after that starts a new poll.
  in_poll_ = escape_;
  return escape_;
}

uint8_t CaptureConsole::ReadKey() {
  if (!escape_) return 0;
  escape_ = false;
  return 27;
}

void CaptureConsole::Idle(uint32_t milliseconds) {
  if (clock_) {
    // A zero step would leave the clock standing, so it counts as 1 ms.
    clock_->Advance(milliseconds ? milliseconds : 1);
  } else {
    SleepUntilMicros(IdleDeadline(milliseconds));
  }
}

}  // namespace flicrun
