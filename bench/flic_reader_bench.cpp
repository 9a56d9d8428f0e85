// The flic reader: frames a second on the dense benchmark animations, beside the player's
// core decoding the same file headless in the same iteration (one pass, /S0 /NOXMS), and a
// 640 x 480, 300-frame line-delta FLC read and re-encoded into a flic the player shows
// whole, end to end in memory.
//
// Counters:
//   fps          pictures a second the reader gives (one pass, ring frame included)
//   player_fps   frames a second of the player's core on the same file
//   x_player     fps over player_fps: above 1, the reader is the faster
//   reencode_s   (Reencode) reading and encoding all 300 pictures; the goal is under 1 s.
//                Reencode/flicpack_encode is the same through flicpack's encode path,
//                which first plays the file with the player's core to see that it stops.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <unistd.h>

#include "bench_support.h"
#include "common/encoding.h"
#include "dense_animations.h"
#include "flic/encoder.h"
#include "flic/reader.h"
#include "flic/raw_chunks.h"
#include "platform/host/heap_arrays.h"
#include "platform/pc/pc_display.h"
#include "startup/entry.h"

namespace flicrun::bench {
namespace {

const DenseAnimation& Animation(const std::string& name) {
  static std::map<std::string, std::unique_ptr<DenseAnimation>> made;
  std::unique_ptr<DenseAnimation>& a = made[name];
  if (!a) a = std::make_unique<DenseAnimation>(MakeDenseAnimation(name));
  return *a;
}

void ReadDense(benchmark::State& state, const std::string& name) {
  const BenchAnimation& a = Animation(name).animation;
  static const std::vector<uint8_t> stand_in(4096, 0x90);
  const std::vector<uint8_t> image = encode::SelfPlaying(stand_in, a.flic);
  double read_s = 0, read_frames = 0, play_s = 0, play_frames = 0;
  bool reader_first = true;
  for (auto _ : state) {
    auto read = [&] {
      const uint64_t t0 = NowNs();
      encode::FlicReader reader(a.flic);
      uint32_t n = 0;
      while (reader.Next()) ++n;
      benchmark::DoNotOptimize(reader.Pixels().data());
      const double r = double(NowNs() - t0) * 1e-9;
      state.SetIterationTime(r);
      read_s += r;
      read_frames += n + (reader.RingFrameSeen() ? 1 : 0);
    };
    auto play = [&] {
      ImageDos dos(image);
      dos.args = {"/S0", "/L1", "/NOXMS"};
      PcDisplay display(a.card);
      HeapArrays arrays;
      PollConsole console;
      Platform platform{dos, console, display, arrays, {}};
      const uint64_t t0 = NowNs();
      RunProgram(platform);
      play_s += double(NowNs() - t0) * 1e-9;
      play_frames += double(console.polls.size());
    };
    // In turns, so that neither always finds the caches as the other left them.
    if (reader_first) read(), play();
    else play(), read();
    reader_first = !reader_first;
  }
  const double fps = read_frames / read_s, player_fps = play_frames / play_s;
  state.counters["fps"] = fps;
  state.counters["player_fps"] = player_fps;
  state.counters["x_player"] = fps / player_fps;
}

// An editor's 640 x 480 FLC: line deltas (type 12) over a scene in which a few boxes move.
std::vector<uint8_t> LineDeltaFlc(uint16_t width, uint16_t height, int pictures) {
  std::mt19937 rng(21);
  std::vector<uint8_t> p(size_t(width) * height), previous;
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i % width / 8 + i / width / 8 * 3);
  encode::Animation a{.magic = encode::kFlcMagic, .width = width, .height = height, .speed = 40};
  std::vector<uint8_t> first = p;
  for (int k = 0; k < pictures; ++k) {
    if (k == 0) {
      a.frames.push_back(encode::Frame{.chunks = {encode::EncodePalette(encode::kPalette256, HueRamps()),
                                                  encode::EncodeByteRun(p, width, height)}});
    } else {
      previous = p;
      for (int b = 0; b < 6; ++b) {
        uint32_t x0 = rng() % (width - 64), y0 = rng() % (height - 48);
        uint8_t v = uint8_t(rng());
        for (uint32_t y = y0; y < y0 + 48; ++y)
          for (uint32_t x = x0; x < x0 + 64; ++x) p[size_t(y) * width + x] = uint8_t(v + x / 4);
      }
      a.frames.push_back(encode::Frame{.chunks = {encode::EncodeLineDelta(previous, p, width, height)}});
    }
  }
  a.frames.push_back(encode::Frame{.chunks = {encode::EncodeLineDelta(p, first, width, height)}});
  return encode::Write(a);
}

void Reencode(benchmark::State& state) {
  static const std::vector<uint8_t> flic = LineDeltaFlc(640, 480, 300);
  size_t out_bytes = 0;
  double total_s = 0;
  for (auto _ : state) {
    const uint64_t t0 = NowNs();
    encode::FlicReader reader(flic);
    encode::FlicEncoder encoder({.width = 640, .height = 480, .delay_ms = 40});
    while (reader.Next()) encoder.Add(reader.Pixels(), reader.Colours());
    out_bytes = encoder.Finish().size();
    const double s = double(NowNs() - t0) * 1e-9;
    state.SetIterationTime(s);
    total_s += s;
  }
  state.counters["reencode_s"] = total_s / double(state.iterations());
  state.counters["in_MiB"] = double(flic.size()) / (1 << 20);
  state.counters["out_MiB"] = double(out_bytes) / (1 << 20);
}

void ReencodeWithFlicpack(benchmark::State& state) {
  static const std::vector<uint8_t> flic = LineDeltaFlc(640, 480, 300);
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("flic-reader-bench-" + std::to_string(getpid()) + ".flc");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(flic.data()), std::streamsize(flic.size()));
  double total_s = 0;
  for (auto _ : state) {
    const uint64_t t0 = NowNs();
    std::vector<uint8_t> out = flicpack::AnimationFromInputs({path.string()}, {}, true);
    benchmark::DoNotOptimize(out.data());
    const double s = double(NowNs() - t0) * 1e-9;
    state.SetIterationTime(s);
    total_s += s;
  }
  std::filesystem::remove(path);
  state.counters["reencode_s"] = total_s / double(state.iterations());
}

const bool registered = [] {
  for (const std::string& name : DenseAnimationNames())
    benchmark::RegisterBenchmark(("FlicReader/" + name).c_str(),
                                 [name](benchmark::State& s) { ReadDense(s, name); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Reencode/linedelta640x480x300", Reencode)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Reencode/flicpack_encode/linedelta640x480x300", ReencodeWithFlicpack)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
}  // namespace flicrun::bench
