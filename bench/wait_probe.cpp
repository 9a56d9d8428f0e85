// The player with the host's clock and the front end that main would choose here (a window
// when there is a display, else the terminal it was started from, else none),
// playing an 8-bit animation (320 x 200, or the 1024 x 768 benchmark animation) at 40 ms a
// frame. Notes at every frame's keyboard poll the monotonic clock and the process's CPU
// time, and writes to OUT_FILE as one JSON object:
//   cpu_pct       CPU time over wall time from the fifth frame to the last: playback at
//                 40 ms a frame, each frame's presentation included
//   idle_cpu_pct  the CPU time spent inside the waits alone, over the same wall time
//   period_us     the intervals between consecutive releases, from the fifth frame on
//   present_us    how long each of those frames' polls took (the front end shows the
//                 frame there)
//   server_us     the part of each of those that the window front end spent handing the
//                 picture to the window system and waiting for it (0 elsewhere)
//   frontend      "window", "terminal" or "headless"
//   wait_probe OUT_FILE [PASSES] [320|1024]
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench_animations.h"
#include "bench_support.h"
#include "flic/raw_chunks.h"
#include "platform/headless/headless_console.h"
#include "platform/host/heap_arrays.h"
#include "platform/host/host_dos.h"
#include "platform/pc/pc_display.h"
#include "platform/sdl/sdl_console.h"
#include "platform/term/term_console.h"
#include "startup/entry.h"

namespace flicrun::bench {
namespace {

uint64_t CpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// Passes everything on to the front end, noting the first test of every poll.
class TimedConsole : public Console {
 public:
  TimedConsole(std::unique_ptr<Console> inner, const SdlConsole* window)
      : inner_(std::move(inner)), window_(window) {}
  void Write(std::string_view text) override { inner_->Write(text); }
  bool KeyPressed() override {
    const bool first = !in_poll_;
    if (first) {
      wall.push_back(NowNs());
      cpu.push_back(CpuNs());
      idle.push_back(idle_ns_);
    }
    const uint64_t handed = window_ ? window_->WindowSystemMicros() : 0;
    in_poll_ = inner_->KeyPressed();
    if (first) {
      present.push_back(NowNs() - wall.back());
      server.push_back(window_ ? (window_->WindowSystemMicros() - handed) * 1000 : 0);
    }
    return in_poll_;
  }
  uint8_t ReadKey() override { return inner_->ReadKey(); }
  bool BreakPending() override { return inner_->BreakPending(); }
  void Idle(uint32_t ms) override {
    const uint64_t c0 = CpuNs();
    inner_->Idle(ms);
    idle_ns_ += CpuNs() - c0;
  }

  std::vector<uint64_t> wall, cpu, idle, present, server;

 private:
  std::unique_ptr<Console> inner_;
  const SdlConsole* window_;
  bool in_poll_ = false;
  uint64_t idle_ns_ = 0;
};

}  // namespace
}  // namespace flicrun::bench

int main(int argc, char** argv) {
  using namespace flicrun;
  using namespace flicrun::bench;
  if (argc < 2) {
    std::fprintf(stderr, "usage: wait_probe OUT_FILE [PASSES]\n");
    return 2;
  }
  const int passes = argc > 2 ? std::atoi(argv[2]) : 6;
  const bool large = argc > 3 && std::string(argv[3]) == "1024";
  HostDos host(1, argv);
  const std::vector<uint8_t> player(4096, 0x90);
  ImageDos dos(encode::SelfPlaying(player, large ? MakeBenchAnimation("8bit_1024x768").flic
                                                 : SmallAnimation(40, 16)),
               &host);
  dos.args = {"/L" + std::to_string(passes), "/S40"};
  PcDisplay display;
  HeapArrays arrays;
  std::string frontend = "headless";
  std::unique_ptr<Console> inner;
  const SdlConsole* window_console = nullptr;
  if (auto window = SdlConsole::Open(display, "wait_probe")) {
    window_console = window.get();
    inner = std::move(window);
    frontend = "window";
  } else if (auto term = TermConsole::Open(display)) {
    inner = std::move(term);
    frontend = "terminal";
  }
  if (!inner) inner = std::make_unique<HeadlessConsole>();
  auto timed = std::make_unique<TimedConsole>(std::move(inner), window_console);
  TimedConsole& console = *timed;
  {
    Platform platform{dos, console, display, arrays, {}};
    RunProgram(platform);
  }
  std::vector<uint64_t> wall = console.wall, cpu = console.cpu, idle = console.idle,
                        present = console.present, server = console.server;
  timed.reset();  // the front end gives the terminal or the window back first

  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  const size_t from = 4;
  double cpu_pct = 0, idle_pct = 0;
  if (wall.size() > from + 1) {
    const double span = double(wall.back() - wall[from]);
    cpu_pct = 100.0 * double(cpu.back() - cpu[from]) / span;
    idle_pct = 100.0 * double(idle.back() - idle[from]) / span;
  }
  std::fprintf(out, "{\"frontend\": \"%s\", \"cpu_pct\": %.4f, \"idle_cpu_pct\": %.4f",
               frontend.c_str(), cpu_pct, idle_pct);
  // One value a frame, frames from + 1 on: `ns(i)`, frame i's in nanoseconds, written in microseconds.
  auto list = [&](const char* name, size_t frames, auto ns) {
    std::fprintf(out, ", \"%s\": [", name);
    for (size_t i = from + 1; i < frames; ++i)
      std::fprintf(out, "%s%.1f", i > from + 1 ? ", " : "", double(ns(i)) * 1e-3);
    std::fprintf(out, "]");
  };
  list("period_us", wall.size(), [&](size_t i) { return wall[i] - wall[i - 1]; });
  list("present_us", present.size(), [&](size_t i) { return present[i]; });
  list("server_us", server.size(), [&](size_t i) { return server[i]; });
  std::fprintf(out, "}\n");
  std::fclose(out);
  return 0;
}
