// What `flicpack export` costs a frame in each format, one thread (MP4 also two): the first frames of the
// 8-bit benchmark animations at 320 x 200 and 1024 x 768 as the player shows them (played
// once, beforehand), each iteration one whole file written (open, frames, end) into a
// temporary file; MP4 also at the size it is written by default (1600 x 1200 from
// 320 x 200). Counters: ms_per_frame (wall time of the iterations over their frames)
// and bytes_per_frame of what was written. `flicpack frames` likewise: the same frames as
// PNG files into a temporary folder, compressed on 1 and 2 threads (give the process as
// many cores, e.g. taskset -c 2,3).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_animations.h"
#include "emulated/render.h"
#include "services/files.h"
#include "write/png_files.h"
#include "write/video_writer.h"

namespace {

constexpr size_t kFrames = 12;

const std::vector<flicrun::Picture>& Frames(const std::string& name) {
  static std::map<std::string, std::vector<flicrun::Picture>> cache;
  auto& frames = cache[name];
  if (frames.empty()) {
    flicrun::bench::BenchAnimation a = flicrun::bench::MakeBenchAnimation(name);
    std::vector<uint8_t> player(4096, 0x90);
    flicpack::RenderOptions options;
    options.player = player;
    flicpack::Render(a.flic, options, [&](const flicrun::Picture& p, uint32_t, uint32_t) {
      if (frames.size() < kFrames) frames.push_back(p);
    });
  }
  return frames;
}

// `scale` 1: the picture's own size, MP4 too (the cost of the codec); 0: the format's own
// choice, which for MP4 at 320 x 200 is 1600 x 1200.
void BM_Export(benchmark::State& state, flicpack::VideoFormat format, std::string animation,
               uint16_t scale = 1, int threads = 1) {
  const auto& frames = Frames(animation);
  std::string path = (std::filesystem::temp_directory_path() / "flicpack-export-bench-XXXXXX").string();
  int fd = mkstemp(path.data());
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  close(fd);
  flicpack::VideoOptions options;
  options.format = format;
  options.threads = threads;
  options.scale = scale;
  options.wide_pixels = animation.find("320x200") != std::string::npos;
  uint64_t bytes = 0;
  double ms = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    flicpack::OutputFile out(path);
    flicpack::VideoWriter writer(out, options);
    if (writer.WantsSurvey())
      for (const auto& f : frames) writer.Survey(f, 40);  // as the command does
    for (const auto& f : frames) writer.Add(f, 40);
    writer.Finish();
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    struct stat st;
    if (stat(path.c_str(), &st) == 0) bytes += uint64_t(st.st_size);
  }
  unlink(path.c_str());
  double written = double(state.iterations()) * double(frames.size());
  state.counters["ms_per_frame"] = ms / written;
  state.counters["bytes_per_frame"] = double(bytes) / written;
}

void BM_Frames(benchmark::State& state, std::string animation, unsigned threads) {
  constexpr size_t kRounds = 4;
  const auto& frames = Frames(animation);
  std::string dir = (std::filesystem::temp_directory_path() / "flicpack-frames-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  double ms = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    flicpack::PngFiles files(threads);
    // The frames four times over: enough for the threads to run full, past the start.
    for (size_t i = 0; i < kRounds * frames.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/%05zu.png", i);
      files.Add(dir + name, frames[i % frames.size()]);
    }
    files.Finish();
    ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  std::filesystem::remove_all(dir);
  state.counters["ms_per_frame"] = ms / (double(state.iterations()) * double(kRounds * frames.size()));
}
BENCHMARK_CAPTURE(BM_Frames, png_1024x768_1_thread, "8bit_1024x768", 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Frames, png_1024x768_2_threads, "8bit_1024x768", 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Frames, png_24bit_640x480_1_thread, "24bit_640x480", 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Frames, png_24bit_640x480_2_threads, "24bit_640x480", 2)->Unit(benchmark::kMillisecond)->UseRealTime();

#define EXPORT_BENCH(fmt, ext)                                                                   \
  BENCHMARK_CAPTURE(BM_Export, ext##_320x200, flicpack::VideoFormat::fmt, "8bit_320x200")     \
      ->Unit(benchmark::kMillisecond);                                                         \
  BENCHMARK_CAPTURE(BM_Export, ext##_1024x768, flicpack::VideoFormat::fmt, "8bit_1024x768")   \
      ->Unit(benchmark::kMillisecond)

EXPORT_BENCH(kApng, apng);
EXPORT_BENCH(kWebp, webp);
EXPORT_BENCH(kMkv, mkv);
EXPORT_BENCH(kWebm, webm);
EXPORT_BENCH(kMp4, mp4);
BENCHMARK_CAPTURE(BM_Export, mp4_320x200_as_1600x1200, flicpack::VideoFormat::kMp4, "8bit_320x200", 0)
    ->Unit(benchmark::kMillisecond);
// The encoder's own threads, as `export --threads 2` asks for them.
BENCHMARK_CAPTURE(BM_Export, mp4_320x200_as_1600x1200_2_threads, flicpack::VideoFormat::kMp4, "8bit_320x200", 0, 2)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
