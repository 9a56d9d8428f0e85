// How closely the player keeps its frame period with the real clock and the headless front
// end's sleeps: every frame's release against the previous release plus the delay. And
// what drawing a frame costs the terminal front end (scaling and the changed cells).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "flic/raw_chunks.h"
#include "platform/headless/headless_console.h"
#include "platform/host/heap_arrays.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_dos.h"
#include "platform/pc/pc_display.h"
#include "platform/term/term_picture.h"
#include "startup/entry.h"

namespace flicrun {
namespace {

// The host's clock, for the program file in memory.
HostDos& HostClock() {
  static char name[8] = "bench";
  static char* argv[2] = {name, nullptr};
  static HostDos host{1, argv};
  return host;
}

using bench::Percentile;

// The headless front end, noting the moment of every keyboard poll: the poll follows the
// frame's release by the time its decoding takes, which is the same for every frame here.
class TimedConsole : public HeadlessConsole {
 public:
  bool KeyPressed() override {
    polls.push_back(MonotonicMicros());
    return false;
  }
  std::vector<uint64_t> polls;
};

std::vector<uint8_t> Animation(uint16_t speed, int pictures) {
  encode::PictureSequence s;
  s.width = 320;
  s.height = 200;
  s.speed = speed;
  encode::Palette palette{};
  for (int i = 0; i < 256; ++i) palette[size_t(3 * i)] = uint8_t(i);
  s.palettes.push_back(palette);
  for (int p = 0; p < pictures; ++p) {
    std::vector<uint8_t> picture(320 * 200);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i / 320 + p * 3);
    s.pictures.push_back(std::move(picture));
  }
  std::vector<uint8_t> player(4096, 0x90);
  return encode::SelfPlaying(player, encode::Write(encode::AnimationFromPictures(s)));
}


void FrameJitterHeadless(benchmark::State& state) {
  const int frames = int(state.range(0));
  std::vector<double> late;  // microseconds beyond the 40 ms period, per frame
  for (auto _ : state) {
    bench::ImageDos dos(Animation(40, frames - 1), &HostClock());
    dos.args = {"/L1"};
    PcDisplay display;
    HeapArrays arrays;
    TimedConsole console;
    Platform platform{dos, console, display, arrays, {}};
    RunProgram(platform);
    // From the third poll on: the second frame comes after the cache is built.
    for (size_t i = 2; i < console.polls.size(); ++i)
      late.push_back(double(console.polls[i] - console.polls[i - 1]) - 40000.0);
  }
  std::vector<double> deviation(late.size());
  std::transform(late.begin(), late.end(), deviation.begin(), [](double d) { return d < 0 ? -d : d; });
  state.counters["median_us"] = Percentile(deviation, 0.5);
  state.counters["p99_us"] = Percentile(deviation, 0.99);
  state.counters["max_us"] = Percentile(deviation, 1.0);
  state.counters["mean_late_us"] = late.empty() ? 0 : [&] {
    double sum = 0;
    for (double d : late) sum += d;
    return sum / double(late.size());
  }();
}
BENCHMARK(FrameJitterHeadless)->Arg(100)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One drawing of a changing 320 x 200 picture on a 160 x 50 terminal.
void TerminalDraw(benchmark::State& state) {
  Picture picture;
  picture.width = 320;
  picture.height = 200;
  picture.rgb.resize(320 * 200 * 3);
  TermLayout layout = FitPicture(320, 200, 160, 50);
  std::vector<uint32_t> cells, shown;
  std::string out;
  uint8_t phase = 0;
  for (auto _ : state) {
    // A tenth of the lines change, as in a typical delta frame.
    for (size_t y = phase % 10; y < 200; y += 10)
      std::memset(&picture.rgb[y * 320 * 3], phase * 13, 320 * 3);
    ++phase;
    out.clear();
    ScalePicture(picture, layout, cells);
    DrawCells(cells, shown, layout, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(out.size());
}
BENCHMARK(TerminalDraw);

}  // namespace
}  // namespace flicrun
