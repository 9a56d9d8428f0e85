// flicpack encode end to end: a GIF read, composited, given one palette over all its frames,
// encoded and written. The shared plasma-local.gif (12 frames with a local colour table
// each, 3059 colours) for the time; a 640x480 GIF of 120 frames for the memory, which the two
// passes (palette first, then the encoding) keep to a few pictures and the output.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/encoding.h"
#include "services/files.h"
#include "support/image_files.h"

namespace {

// A "Vm...:" line of /proc/self/status (kB there), in bytes.
long StatusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size()) * 1024;
  return 0;
}
// Peak resident memory since the last reset, in bytes.
long PeakResident() { return StatusBytes("VmHWM:"); }
long Resident() { return StatusBytes("VmRSS:"); }
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A scratch folder, removed when the benchmark ends.
struct ScratchDir {
  ScratchDir() {
    char d[] = "/tmp/encode-bench-XXXXXX";
    if (mkdtemp(d)) path = d;
  }
  ~ScratchDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  std::string path;
};

std::string Scratch(const std::string& name) {
  static const ScratchDir dir;
  return dir.path + "/" + name;
}

void Encode(benchmark::State& state, const std::string& input) {
  flicpack::EncodeOptions options;
  std::string out = Scratch("out.flc");
  size_t bytes = 0;
  // What earlier allocations freed goes back to the system first, so that the encode's
  // own memory shows as growth rather than reuse.
  malloc_trim(0);
  long before = Resident(), peak = 0;
  for (auto _ : state) {
    ResetPeak();
    flicpack::AtomicFile file(out);
    std::vector<uint8_t> animation = flicpack::AnimationFromInputs({input}, options, true);
    bytes = animation.size();
    file.Write(animation);
    file.SkipSync();
    file.Commit();
    peak = std::max(peak, PeakResident() - before);
  }
  state.counters["flic_bytes"] = double(bytes);
  state.counters["peak_MiB"] = double(peak) / (1 << 20);
}

void BM_PlasmaGifEndToEnd(benchmark::State& state) {
  std::string input = std::string(FLICRUN_SAMPLES) + "/plasma-local.gif";
  if (access(input.c_str(), R_OK) != 0) {
    state.SkipWithError("no plasma-local.gif in the samples");
    return;
  }
  Encode(state, input);
}
BENCHMARK(BM_PlasmaGifEndToEnd)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// 640x480, 120 frames: boxes that move and a few hundred scattered pixels a frame, each
// frame with its own 256 colours, a few thousand in all.
const std::string& LargeGif() {
  static const std::string path = [] {
    flicrun::testing::GifLayout layout;
    layout.width = 640;
    layout.height = 480;
    std::mt19937 random(7);
    std::vector<uint8_t> picture(640 * 480);
    for (int f = 0; f < 120; ++f) {
      for (int k = 0; k < 400; ++k) picture[random() % picture.size()] = uint8_t(random());
      for (int b = 0; b < 4; ++b)
        for (int y = 0; y < 60; ++y)
          for (int x = 0; x < 80; ++x)
            picture[size_t(40 + b * 100 + y) * 640 + (f * (b + 2) + x) % 640] = uint8_t(b * 60 + f % 50);
      flicrun::testing::GifImage im;
      im.width = 640;
      im.height = 480;
      im.indices = picture;
      im.delay_cs = 4;
      for (int c = 0; c < 256; ++c)
        im.local_palette.insert(im.local_palette.end(), {uint8_t(c), uint8_t(255 - c), uint8_t((c * 3 + f * 2) & 255)});
      layout.images.push_back(std::move(im));
    }
    std::string p = Scratch("large.gif");
    std::vector<uint8_t> gif = flicrun::testing::WriteGif(layout);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()), std::streamsize(gif.size()));
    return p;
  }();
  return path;
}

void BM_Gif640x480EndToEnd(benchmark::State& state) {
  const std::string& input = LargeGif();
  Encode(state, input);
  // What holding every frame at once would take: 120 RGB pictures.
  state.counters["all_frames_MiB"] = 120.0 * 640 * 480 * 3 / (1 << 20);
}
BENCHMARK(BM_Gif640x480EndToEnd)->Unit(benchmark::kMillisecond)->Iterations(1);

// A GIF file of `count` one-pixel images on a 1024x768 screen, in the scratch folder.
std::string OnePixelImagesFile(const std::string& name, uint32_t count) {
  std::string p = Scratch(name);
  std::vector<uint8_t> gif = flicrun::testing::OnePixelImagesGif(count, 1024, 768);
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()), std::streamsize(gif.size()));
  return p;
}

// 10,000 one-pixel images on a 1024x768 screen (an optimised GIF at its extreme): the work
// follows each image's rectangle, not the whole screen. Goal: under 2 s.
void BM_TenThousandOnePixelImages(benchmark::State& state) {
  static const std::string input = OnePixelImagesFile("pixels.gif", 10000);
  Encode(state, input);
}
BENCHMARK(BM_TenThousandOnePixelImages)->Unit(benchmark::kMillisecond)->Iterations(1);

// As many one-pixel images as a flic holds, 65,535, on 1024x768: the flic encoder is told
// each image's rectangle and compares the pictures only there (comparing whole pictures,
// this took about 5 s here). Goal: under 1.5 s.
void BM_MostOnePixelImages(benchmark::State& state) {
  static const std::string input = OnePixelImagesFile("most-pixels.gif", 65535);
  Encode(state, input);
}
BENCHMARK(BM_MostOnePixelImages)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
