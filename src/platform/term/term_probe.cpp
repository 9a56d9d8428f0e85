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
#include "platform/headless/host_clock.h"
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

TermProbe ProbeTerminal(int in_fd, int out_fd, KeyDecoder& keys, bool shared_memory,
                        uint64_t deadline_micros) {
  TermProbe probe;
  keys.ExpectReplies();
  CellSizeOf(out_fd, probe.cell_width, probe.cell_height);

  // A one-pixel picture of each kind the kitty protocol takes; the shared one in an object
  // of ours that the terminal removes once it has read it (and we remove if it has not).
  std::string shm_name;
  if (shared_memory) {
    shm_name = "/flicrun-probe-" + std::to_string(::getpid());
    int fd = ::shm_open(shm_name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    if (fd >= 0) {
      const uint8_t pixel[3] = {0, 0, 0};
      const bool written = ::write(fd, pixel, 3) == 3;
      ::close(fd);
      if (!written) {
        ::shm_unlink(shm_name.c_str());
        shm_name.clear();
      }
    } else {
      shm_name.clear();
    }
  }
  // The cursor is saved and put back, and the rest of its line cleared, so a terminal that
  // shows what it does not understand leaves nothing of it on the screen.
  std::string ask = "\x1b" "7\x1b_Gi=" + std::to_string(kProbeDirectId) +
                    ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
  if (!shm_name.empty()) {
    ask += "\x1b_Gi=" + std::to_string(kProbeSharedId) + ",s=1,v=1,a=q,t=s,f=24;";
    AppendBase64(ask, reinterpret_cast<const uint8_t*>(shm_name.data()), shm_name.size());
    ask += "\x1b\\";
  }
  if (probe.cell_width == 0) ask += "\x1b[16t";
  // How many sixel colour registers (xterm as a VT340 has 16 unless told otherwise).
  ask += "\x1b[?1;1S";
  ask += "\x1b[c\x1b" "8\x1b[K";
  WriteFully(out_fd, ask);

  const uint64_t end = MonotonicMicros() + deadline_micros;
  char buffer[256];
  while (!keys.Replies().attributes) {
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
  if (!shm_name.empty()) ::shm_unlink(shm_name.c_str());

  const TermReplies& replies = keys.Replies();
  if (probe.cell_width == 0) {
    probe.cell_width = replies.cell_width;
    probe.cell_height = replies.cell_height;
  }
  if (replies.colour_registers > 0) probe.colour_registers = replies.colour_registers;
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
