// What the terminal front end writes a frame for the benchmark animations, in each way it
// draws: kitty pixels raw and zlib-compressed, sixel, half blocks; and the frames a second
// a terminal reading 50 MB/s would take at that. The terminal here: 200 x 60 cells of
// 10 x 20 pixels (2000 x 1200), a full-screen window on a common monitor. The time is the
// painting's own (scaling, comparing, encoding) per frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_animations.h"
#include "bench_support.h"
#include "platform/headless/headless_console.h"
#include "platform/host/heap_arrays.h"
#include "platform/term/term_kitty.h"
#include "platform/term/term_picture.h"
#include "platform/term/term_sixel.h"
#include "startup/entry.h"

namespace {

using namespace flicrun;

constexpr TermGrid kGrid{200, 60, 10, 20};
constexpr double kTerminalBytesPerSecond = 50e6;
constexpr size_t kMostFrames = 80;  // of one pass: enough for the steady state

// The pictures of one pass, as the player shows them.
std::vector<Picture> Frames(const bench::BenchAnimation& a) {
  static const std::vector<uint8_t> stand_in(4096, 0x90);
  bench::ImageDos image(encode::SelfPlaying(stand_in, a.flic));
  image.args = {"/L1"};
  VirtualClock clock;
  VirtualClockDos dos(image, clock);
  PcDisplay display(a.card);
  HeapArrays arrays;
  std::vector<Picture> frames;
  CaptureConsole console(display, [&](const PcDisplay& d, uint32_t) {
    frames.push_back(d.Snapshot());
    return frames.size() < kMostFrames;
  }, &clock);
  Platform platform{dos, console, display, arrays, {}};
  RunProgram(platform);
  return frames;
}

enum class Way { kKittyRaw, kKittyZlib, kSixel, kBlocks };

void Register(const std::string& name, Way way, std::shared_ptr<const std::vector<Picture>> frames) {
  static const char* const kWays[] = {"kitty_raw", "kitty_zlib", "sixel", "blocks"};
  benchmark::RegisterBenchmark((name + "/" + kWays[int(way)]).c_str(), [way, frames](benchmark::State& state) {
    std::unique_ptr<PixelPainter> painter;
    if (way == Way::kKittyRaw) painter = std::make_unique<KittyPainter>(KittyTransfer::kRaw);
    if (way == Way::kKittyZlib) painter = std::make_unique<KittyPainter>(KittyTransfer::kZlib);
    if (way == Way::kSixel) painter = std::make_unique<SixelPainter>();
    std::vector<uint32_t> cells, shown;
    std::string out;
    uint64_t bytes = 0, drawn = 0;
    size_t next = 0;
    for (auto _ : state) {
      const Picture& picture = (*frames)[next];
      next = (next + 1) % frames->size();
      out.clear();
      if (painter) {
        painter->Draw(picture, kGrid, out);
      } else {
        const TermLayout layout = FitPicture(picture.width, picture.height, kGrid.cols, kGrid.rows);
        ScalePicture(picture, layout, cells);
        DrawCells(cells, shown, layout, out);
      }
      bytes += out.size();
      ++drawn;
      benchmark::DoNotOptimize(out.data());
    }
    const double per_frame = drawn ? double(bytes) / double(drawn) : 0;
    state.counters["bytes_per_frame"] = per_frame;
    state.counters["fps_at_50MBps"] = per_frame > 0 ? kTerminalBytesPerSecond / per_frame : 0;
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  for (const std::string& name : bench::BenchAnimationNames()) {
    auto frames = std::make_shared<const std::vector<Picture>>(Frames(bench::MakeBenchAnimation(name)));
    if (frames->empty()) continue;
    for (Way way : {Way::kKittyRaw, Way::kKittyZlib, Way::kSixel, Way::kBlocks}) Register(name, way, frames);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
