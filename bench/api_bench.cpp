// libflicrun's readers against the readers inside flicpack, on one 640 x 480 animation of
// 120 frames (256 colours, a moving picture over a still one): frames a second through the
// C API (RGB pixels handed over) beside flicpack's own path to the same pictures, in turns
// within each iteration so that neither always finds the caches as the other left them.
//
//   Shown    the player's pictures: flicpack's ReadFlic (the input of encode) against
//            flicrun_reader_next in FLICRUN_VIEW_SHOWN;
//   Written  the pictures the file defines: flicpack's ReadFlicAsWritten against
//            FLICRUN_VIEW_WRITTEN.
//
// Counters: flicpack_fps, api_fps, and x_flicpack (api_fps / flicpack_fps: at least 0.9,
// the binding's cost at most 10%). bench/python_read_bench.py measures the Python module
// on the same file (api_bench --write FILE writes it; FLICRUN_BENCH_FLIC reads another).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "emulated/flic_as_written.h"
#include "emulated/flic_input.h"
#include "flicrun/flic.h"

namespace flicrun::bench {
namespace {

std::vector<uint8_t> MakeAnimation() {
  const int w = 640, h = 480, frames = 120;
  flicrun_encode_options o;
  flicrun_encode_options_init(&o);
  o.width = w;
  o.height = h;
  flicrun_encoder* e = nullptr;
  if (flicrun_encoder_new(&o, &e) != FLICRUN_OK) std::abort();
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int n = 0; n < frames; ++n) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        const int dx = x - (n * 5) % w, dy = y - (n * 3) % h;
        const bool ball = dx * dx + dy * dy < 90 * 90;
        // Stripes of 8 greys and 8 blues, each a colour the 6-bit screen shows as it is.
        p[0] = ball ? uint8_t(252) : uint8_t((y / 60) * 36);
        p[1] = ball ? uint8_t((n % 8) * 36) : uint8_t((y / 60) * 36);
        p[2] = ball ? uint8_t(0) : uint8_t((x / 80) * 36);
      }
    if (flicrun_encoder_add(e, rgb.data(), rgb.size(), nullptr, 40) != FLICRUN_OK) std::abort();
  }
  uint8_t* data = nullptr;
  size_t size = 0;
  if (flicrun_encoder_finish(e, &data, &size) != FLICRUN_OK) {
    std::fprintf(stderr, "%s\n", flicrun_last_error());
    std::abort();
  }
  std::vector<uint8_t> out(data, data + size);
  flicrun_free(data);
  flicrun_encoder_close(e);
  return out;
}

const std::vector<uint8_t>& Animation() {
  static const std::vector<uint8_t> file = [] {
    if (const char* path = std::getenv("FLICRUN_BENCH_FLIC")) {
      std::ifstream in(path, std::ios::binary);
      return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    return MakeAnimation();
  }();
  return file;
}

// Pictures a second of the library: each frame's RGB pixels handed over (and touched).
double ApiFps(flicrun_view view) {
  flicrun_flic* flic = nullptr;
  if (flicrun_open_memory(Animation().data(), Animation().size(), nullptr, &flic) != FLICRUN_OK) std::abort();
  flicrun_read_options options;
  flicrun_read_options_init(&options);
  options.view = view;
  const uint64_t t0 = NowNs();
  flicrun_reader* reader = nullptr;
  if (flicrun_reader_open(flic, &options, &reader) != FLICRUN_OK) std::abort();
  flicrun_frame frame;
  uint32_t n = 0;
  unsigned sum = 0;
  while (flicrun_reader_next(reader, &frame) == FLICRUN_OK) {
    sum += frame.rgb[size_t(frame.width) * frame.height * 3 / 2];
    ++n;
  }
  flicrun_reader_close(reader);
  const double s = double(NowNs() - t0) * 1e-9;
  benchmark::DoNotOptimize(sum);
  flicrun_close(flic);
  return n / s;
}

// The same pictures through flicpack's own readers.
double FlicpackFps(flicrun_view view) {
  uint32_t n = 0;
  unsigned sum = 0;
  auto sink = [&](const flicpack::InputPicture& p) {
    sum += p.rgb[p.rgb.size() / 2];
    ++n;
    return true;
  };
  const uint64_t t0 = NowNs();
  if (view == FLICRUN_VIEW_SHOWN) {
    flicpack::ReadFlic(Animation(), "bench", {}, sink);
  } else {
    flicpack::ReadFlicAsWritten(Animation(), "bench", sink);
  }
  const double s = double(NowNs() - t0) * 1e-9;
  benchmark::DoNotOptimize(sum);
  return n / s;
}

void Read(benchmark::State& state, flicrun_view view) {
  double api = 0, flicpack = 0;
  int runs = 0;
  bool api_first = true;
  for (auto _ : state) {
    if (api_first) {
      api += ApiFps(view);
      flicpack += FlicpackFps(view);
    } else {
      flicpack += FlicpackFps(view);
      api += ApiFps(view);
    }
    api_first = !api_first;
    ++runs;
  }
  state.counters["api_fps"] = api / runs;
  state.counters["flicpack_fps"] = flicpack / runs;
  state.counters["x_flicpack"] = api / flicpack;
}

BENCHMARK_CAPTURE(Read, Shown640x480, FLICRUN_VIEW_SHOWN)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_CAPTURE(Read, Written640x480, FLICRUN_VIEW_WRITTEN)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace
}  // namespace flicrun::bench

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    const std::vector<uint8_t>& file = flicrun::bench::Animation();
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
