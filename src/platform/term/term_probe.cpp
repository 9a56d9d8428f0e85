#include "platform/term/term_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/headless/headless_console.h"
#include "platform/host/host_clock.h"
#include "platform/term/term_kitty.h"

namespace flicrun {

std::optional<TermGraphics> ForcedGraphics(const char* value) {
  const std::string_view v = value ? value : "";
  if (v == "kitty") return TermGraphics::kKitty;
  if (v == "sixel") return TermGraphics::kSixel;
  if (v == "blocks") return TermGraphics::kBlocks;
  return std::nullopt;
}

bool UnderMultiplexer(const char* term, const char* tmux, const char* sty) {
  if ((tmux && *tmux) || (sty && *sty)) return true;
  const std::string_view name = term ? term : "";
  return name.starts_with("screen") || name.starts_with("tmux");
}

void CellSizeOf(int fd, int& width, int& height) {
  width = height = 0;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return;
  if (size.ws_xpixel < size.ws_col || size.ws_ypixel < size.ws_row) return;
  width = size.ws_xpixel / size.ws_col;
  height = size.ws_ypixel / size.ws_row;
}

namespace {

// Writes `ask`, then the device attributes request, and reads the answers until the
// attributes have come (terminals answer in order) or the time is up. The cursor is saved
// before and put back after, and the screen below it cleared, so a terminal that shows what
// it does not understand leaves nothing of it on the screen.
void Ask(int in_fd, int out_fd, KeyDecoder& keys, const std::string& ask, uint64_t deadline_micros) {
  const int answered = keys.Replies().attribute_replies;
  WriteFully(out_fd, "\x1b" "7" + ask + "\x1b[c\x1b" "8\x1b[J");
  const uint64_t end = MonotonicMicros() + deadline_micros;
  char buffer[256];
  while (keys.Replies().attribute_replies == answered) {
    const uint64_t now = MonotonicMicros();
    if (now >= end) break;
    const uint64_t left = end - now;
    pollfd p{in_fd, POLLIN, 0};
    timespec span{time_t(left / 1000000), long(left % 1000000) * 1000L};
    int ready = ::ppoll(&p, 1, &span, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = ::read(in_fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    keys.Feed(std::string_view(buffer, size_t(n)), MonotonicMicros());
  }
}

// Whether a picture in a shared memory object of ours reaches the terminal: it is on this
// machine, and takes them. The terminal removes the object once it has read it; we remove
// it if it has not.
void AskSharedMemory(int in_fd, int out_fd, KeyDecoder& keys, uint64_t deadline_micros) {
  const std::string name = "/flicrun-probe-" + std::to_string(::getpid());
  int fd = ::shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  if (fd < 0) return;
  const uint8_t pixel[3] = {0, 0, 0};
  const bool written = ::write(fd, pixel, 3) == 3;
  ::close(fd);
  if (written) {
    std::string ask = "\x1b_Gi=" + std::to_string(kProbeSharedId) + ",s=1,v=1,a=q,t=s,f=24;";
    AppendBase64(ask, reinterpret_cast<const uint8_t*>(name.data()), name.size());
    ask += "\x1b\\";
    Ask(in_fd, out_fd, keys, ask, deadline_micros);
  }
  ::shm_unlink(name.c_str());
}

}  // namespace

TermProbe ProbeTerminal(int in_fd, int out_fd, KeyDecoder& keys, bool shared_memory,
                        uint64_t deadline_micros) {
  TermProbe probe;
  keys.ExpectReplies();
  CellSizeOf(out_fd, probe.cell_width, probe.cell_height);

  // A one-pixel picture in the escape itself; the cell size where the window size report
  // lacks it; the number of sixel colour registers (a VT340 has 16) and the largest sixel
  // picture (xterm shows none larger than 1000 x 1000 unless told otherwise).
  std::string ask = "\x1b_Gi=" + std::to_string(kProbeDirectId) + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
  if (probe.cell_width == 0) ask += "\x1b[16t";
  ask += "\x1b[?1;1S\x1b[?2;1S";
  Ask(in_fd, out_fd, keys, ask, deadline_micros);
  // Shared memory only once the terminal has shown it takes kitty pictures: no other
  // terminal reads (or shows) the longer question.
  if (shared_memory && keys.Replies().graphics && keys.Replies().attribute_replies > 0)
    AskSharedMemory(in_fd, out_fd, keys, deadline_micros);

  const TermReplies& replies = keys.Replies();
  if (probe.cell_width == 0) {
    probe.cell_width = replies.cell_width;
    probe.cell_height = replies.cell_height;
  }
  if (replies.colour_registers > 0) probe.colour_registers = replies.colour_registers;
  if (replies.sixel_width > 0) {
    probe.sixel_width = replies.sixel_width;
    probe.sixel_height = replies.sixel_height;
  }
  if (replies.graphics) {
    probe.graphics = TermGraphics::kKitty;
    probe.shared_memory = replies.shared_memory;
  } else if (replies.sixel) {
    probe.graphics = TermGraphics::kSixel;
  }
  // Pixels need the cell size to be placed; without it, characters.
  if (probe.cell_width == 0 || probe.cell_height == 0) probe.graphics = TermGraphics::kBlocks;
  return probe;
}

}  // namespace flicrun
