// What an export costs per frame: playing the demo through the core on flicpack's emulated
// PC (snapshots included), and encoding the frames as PNG files and GIF frames.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <vector>

#include "commands/demo.h"
#include "emulated/render.h"
#include "write/gif_writer.h"
#include "write/png_writer.h"

namespace {

// Built on the first call and kept for the rest of the process, so the returned reference stays
// valid.
const std::vector<uint8_t>& Demo() {
  static const std::vector<uint8_t> demo = flicpack::DemoAnimation();
  return demo;
}

// The demo's frames as the player shows them.
const std::vector<flicrun::Picture>& Frames() {
  static const std::vector<flicrun::Picture> frames = [] {
    std::vector<flicrun::Picture> f;
    // Copies each picture out of the callback; both encoding benchmarks call this before their
    // loops, which keeps rendering out of their timings.
    flicpack::Render(Demo(), {}, [&](const flicrun::Picture& p, uint32_t, uint32_t) { f.push_back(p); });
    return f;
  }();
  return frames;
}

void BM_RenderDemoPass(benchmark::State& state) {
  uint64_t frames = 0;
  for (auto _ : state) {
    // The empty callback drops the pictures, so no encoding or storing is timed.
    auto r = flicpack::Render(Demo(), {}, [](const flicrun::Picture&, uint32_t, uint32_t) {});
    frames += r.frames;
  }
  state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderDemoPass)->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state) {
  const auto& frames = Frames();
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    bytes += flicpack::EncodePng(frames[i]).size();
    // One frame per iteration, wrapping at the end: with 3 frames, i runs 0, 1, 2, 0.
    i = (i + 1) % frames.size();
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes/frame"] = double(bytes) / double(state.iterations());
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMicrosecond);

void BM_GifFrames(benchmark::State& state) {
  const auto& frames = Frames();
  char path[] = "/tmp/flicpack-bench-XXXXXX";
  // mkstemp fills in the X's in place, hence the writable array; only the name is needed
  // afterwards, as GifWriter takes the path.
  int fd = mkstemp(path);
  close(fd);
  for (auto _ : state) {
    flicpack::GifWriter gif(path);
    for (const auto& f : frames) gif.Add(f, 40);
    gif.Finish();
  }
  unlink(path);
  // An iteration writes every frame, so 5 iterations over 20 frames count as 100.
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations() * frames.size()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GifFrames)->Unit(benchmark::kMillisecond);

}  // namespace
