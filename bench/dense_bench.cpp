// The whole player decoding the dense animations headless with no frame delay (/S0 /L5),
// with the replay cache and without it (/NOXMS). In the same iteration, a memcpy of the
// bytes an average frame changes, in one piece: the least any decoder could spend on them.
//
// Counters (frames of the passes after the first, where every frame is a delta):
//   fps                frames a second over the whole run, start-up included
//   frame_us           the median frame, from one keyboard poll to the next
//   frame_p90_us       the 90th percentile of those frames
//   ns_per_packet      the time of those frames over the delta packets they hold
//   packets_per_second the same the other way round
//   memcpy_us          a memcpy of an average frame's changed screen bytes
//   frame_x_memcpy     frame_us over memcpy_us
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>

#include "bench_support.h"
#include "dense_animations.h"
#include "flic/raw_chunks.h"
#include "platform/host/heap_arrays.h"
#include "platform/pc/pc_display.h"
#include "startup/entry.h"

namespace flicrun::bench {
namespace {

constexpr int kPasses = 5;

const DenseAnimation& Animation(const std::string& name) {
  static std::map<std::string, std::unique_ptr<DenseAnimation>> made;
  std::unique_ptr<DenseAnimation>& a = made[name];
  if (!a) a = std::make_unique<DenseAnimation>(MakeDenseAnimation(name));
  return *a;
}

void PlayDense(benchmark::State& state, const std::string& name, bool cache) {
  const DenseAnimation& d = Animation(name);
  const BenchAnimation& a = d.animation;
  static const std::vector<uint8_t> stand_in(4096, 0x90);
  const std::vector<uint8_t> image = encode::SelfPlaying(stand_in, a.flic);
  uint64_t pass_bytes = 0;
  for (uint32_t b : d.bytes_written) pass_bytes += b;
  const uint64_t frame_bytes = pass_bytes / d.bytes_written.size();
  std::vector<uint8_t> from(frame_bytes + 64, 0x3C), to(frame_bytes + 64);

  double run_s = 0, frames = 0, later_s = 0, later_packets = 0;
  std::vector<double> frame_us, memcpy_us, all_later;
  for (auto _ : state) {
    ImageDos dos(image);
    dos.args = {"/S0", "/L" + std::to_string(kPasses)};
    if (!cache) dos.args.push_back("/NOXMS");
    PcDisplay display(a.card);
    HeapArrays arrays;
    PollConsole console;
    console.polls.reserve(size_t(kPasses + 1) * a.pictures + 4);
    Platform platform{dos, console, display, arrays, {}};
    const uint64_t t0 = NowNs();
    RunProgram(platform);
    const double r = double(NowNs() - t0) * 1e-9;
    state.SetIterationTime(r);
    run_s += r;
    const auto& p = console.polls;
    frames += double(p.size());
    std::vector<double> later;
    for (size_t i = a.pictures + 1; i < p.size(); ++i) {
      const double us = double(p[i] - p[i - 1]) * 1e-3;
      later.push_back(us);
      later_s += us * 1e-6;
      later_packets += d.packets[(i - 1) % a.pictures];
    }
    frame_us.push_back(Percentile(later, 0.5));
    all_later.insert(all_later.end(), later.begin(), later.end());
    std::vector<double> copies;
    for (int i = 0; i < 9; ++i) {
      const uint64_t c0 = NowNs();
      std::memcpy(to.data(), from.data(), frame_bytes);
      benchmark::DoNotOptimize(to.data());
      benchmark::ClobberMemory();
      copies.push_back(double(NowNs() - c0) * 1e-3);
    }
    memcpy_us.push_back(Percentile(copies, 0.5));
  }
  const double frame = Percentile(frame_us, 0.5);
  const double copy = Percentile(memcpy_us, 0.5);
  state.counters["fps"] = frames / run_s;
  state.counters["frame_us"] = frame;
  state.counters["frame_p90_us"] = Percentile(all_later, 0.9);
  state.counters["ns_per_packet"] = later_packets > 0 ? later_s * 1e9 / later_packets : 0;
  state.counters["packets_per_second"] = later_s > 0 ? later_packets / later_s : 0;
  state.counters["memcpy_us"] = copy;
  state.counters["frame_x_memcpy"] = copy > 0 ? frame / copy : 0;
  state.counters["packets_per_frame"] = all_later.empty() ? 0 : later_packets / double(all_later.size());
  state.counters["bytes_per_frame"] = double(frame_bytes);
  state.counters["file_MiB"] = double(a.flic.size()) / (1 << 20);
}

const bool registered = [] {
  for (const std::string& name : DenseAnimationNames()) {
    for (bool cache : {true, false}) {
      benchmark::RegisterBenchmark(("Dense/" + name + (cache ? "/cache" : "/nocache")).c_str(),
                                   [name, cache](benchmark::State& s) { PlayDense(s, name, cache); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace flicrun::bench
