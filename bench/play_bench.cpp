// The whole player decoding headless with no frame delay: each benchmark animation played
// several passes (/S0 /L3), with the replay cache and without it (/NOXMS). Beside the time
// of a run, in the same iteration, a memcpy of as many bytes as the run wrote to the screen
// and a memcpy of one picture, so that every figure has its yardstick from the same moment
// of the machine.
//
// Counters (per run unless named otherwise):
//   fps            frames decoded a second over the whole run, start-up included
//   frame_us       the median frame of the passes after the first (delta frames, or full
//                  pictures for the full-frame animations)
//   frame_p90_us   the 90th percentile of those frames
//   frame_x_pic    frame_us over a memcpy of one picture's bytes
//   first_us       from the program's entry to the first frame's poll (mode set included)
//   screen_MBps    screen bytes written a second (every byte a frame changes counts once)
//   x_memcpy       the run's time over a memcpy of the same number of bytes
#include <benchmark/benchmark.h>

#include <map>

#include "bench_animations.h"
#include "bench_support.h"
#include "flic/raw_chunks.h"
#include "platform/host/heap_arrays.h"
#include "platform/pc/pc_display.h"
#include "source/replay_cache.h"
#include "startup/entry.h"
#include "run/run.h"

namespace flicrun::bench {
namespace {

constexpr int kPasses = 3;

// An adapter whose memory holds `fill` after every mode set, so that what a frame leaves
// can be told from what it found.
class SentinelDisplay : public PcDisplay {
 public:
  SentinelDisplay(VideoCard card, uint8_t fill) : PcDisplay(std::move(card)), fill_(fill) {}
  void SetMode(uint8_t mode) override {
    PcDisplay::SetMode(mode);
    Refill();
  }
  uint16_t Vbe(uint8_t function, uint16_t bx, uint16_t cx, uint16_t dx, FarPtr es_di) override {
    uint16_t result = PcDisplay::Vbe(function, bx, cx, dx, es_di);
    if (function == 0x02) Refill();
    return result;
  }
  // The adapter's own memory, written behind the player's back between frames only.
  uint8_t* Memory() { return const_cast<uint8_t*>(Vram().data()); }
  size_t MemorySize() const { return Vram().size(); }
  void Refill() { std::memset(Memory(), fill_, MemorySize()); }
  uint8_t fill() const { return fill_; }

 private:
  uint8_t fill_;
};

std::vector<std::string> Args(bool cache) {
  std::vector<std::string> args = {"/S0", "/L" + std::to_string(kPasses)};
  if (!cache) args.push_back("/NOXMS");
  return args;
}

std::vector<uint8_t> PlayerImage(const BenchAnimation& a) {
  static const std::vector<uint8_t> stand_in(4096, 0x90);
  return encode::SelfPlaying(stand_in, a.flic);
}

// The screen bytes each frame of a run changes: two runs over memory filled with two
// different values between frames; a byte was written when it differs from the fill in
// either run.
uint64_t ScreenBytesWritten(const BenchAnimation& a, bool cache) {
  std::vector<std::vector<uint64_t>> unchanged;  // per poll, bit set: byte equals the fill
  uint64_t total = 0;
  for (int round = 0; round < 2; ++round) {
    ImageDos dos(PlayerImage(a));
    dos.args = Args(cache);
    SentinelDisplay display(a.card, round == 0 ? 0xA5 : 0x5A);
    HeapArrays arrays;
    PollConsole console;
    console.on_poll = [&](uint32_t poll) {
      const uint8_t* m = display.Memory();
      const size_t n = display.MemorySize();
      if (round == 0) {
        std::vector<uint64_t> bits((n + 63) / 64);
        for (size_t i = 0; i < n; ++i)
          if (m[i] == display.fill()) bits[i / 64] |= uint64_t(1) << (i % 64);
        unchanged.push_back(std::move(bits));
      } else {
        const std::vector<uint64_t>& first = unchanged.at(poll);
        for (size_t i = 0; i < n; ++i)
          if (m[i] != display.fill() || !(first[i / 64] >> (i % 64) & 1)) ++total;
      }
      display.Refill();
    };
    Platform platform{dos, console, display, arrays, {}};
    RunProgram(platform);
  }
  return total;
}

struct Yardstick {
  std::vector<uint8_t> from = std::vector<uint8_t>(2u << 20, 0x3C), to = std::vector<uint8_t>(2u << 20);
  // Seconds for a memcpy of `bytes` bytes, in pieces of at most `piece`.
  double Copy(uint64_t bytes, uint64_t piece) {
    piece = std::min<uint64_t>(piece, from.size());
    uint64_t t0 = NowNs();
    while (bytes > 0) {
      uint64_t k = std::min(bytes, piece);
      std::memcpy(to.data(), from.data(), k);
      benchmark::DoNotOptimize(to.data());
      benchmark::ClobberMemory();
      bytes -= k;
    }
    return double(NowNs() - t0) * 1e-9;
  }
};

void PlayHeadless(benchmark::State& state, const std::string& name, bool cache) {
  const BenchAnimation a = MakeBenchAnimation(name);
  const uint64_t written = ScreenBytesWritten(a, cache);
  const std::vector<uint8_t> image = PlayerImage(a);
  const uint64_t picture_bytes = uint64_t(a.width) * a.height * (a.screen_bits == 8 ? 1 : a.screen_bits == 15 ? 2 : a.screen_bits / 8);
  Yardstick yard;
  double run_s = 0, copy_s = 0, frames = 0, first_us = 0;
  std::vector<double> frame_us, frame_x_pic, all_later;
  for (auto _ : state) {
    ImageDos dos(image);
    dos.args = Args(cache);
    PcDisplay display(a.card);
    HeapArrays arrays;
    PollConsole console;
    console.polls.reserve(size_t(kPasses + 1) * a.pictures + 4);
    Platform platform{dos, console, display, arrays, {}};
    const uint64_t t0 = NowNs();
    RunProgram(platform);
    const uint64_t t1 = NowNs();
    const double r = double(t1 - t0) * 1e-9;
    state.SetIterationTime(r);
    run_s += r;
    copy_s += yard.Copy(written, display.Vram().size());
    const auto& p = console.polls;
    frames += double(p.size());
    first_us += p.empty() ? 0 : double(p[0] - t0) * 1e-3;
    // Picture memcpys between the frames' figures, the median taken.
    std::vector<double> pic;
    for (int i = 0; i < 5; ++i) pic.push_back(yard.Copy(picture_bytes, picture_bytes));
    const double pic_s = Percentile(pic, 0.5);
    // The passes after the first: every frame there is a delta or a full picture, from
    // the cache or the file, with nothing else between two polls.
    std::vector<double> later;
    for (size_t i = a.pictures + 1; i < p.size(); ++i) later.push_back(double(p[i] - p[i - 1]) * 1e-3);
    const double median = Percentile(later, 0.5);
    frame_us.push_back(median);
    frame_x_pic.push_back(median * 1e-6 / pic_s);
    all_later.insert(all_later.end(), later.begin(), later.end());
  }
  const double n = double(state.iterations());
  state.counters["fps"] = frames / run_s;
  state.counters["frame_us"] = Percentile(frame_us, 0.5);
  state.counters["frame_p90_us"] = Percentile(all_later, 0.9);
  state.counters["frame_x_pic"] = Percentile(frame_x_pic, 0.5);
  state.counters["first_us"] = first_us / n;
  state.counters["screen_MBps"] = double(written) * n / run_s / 1e6;
  state.counters["x_memcpy"] = copy_s > 0 ? run_s / copy_s : 0;
  state.counters["bytes_per_run"] = double(written);
  state.counters["file_MiB"] = double(a.flic.size()) / (1 << 20);
}

// Building the replay cache: every block read from the file and stored, per MiB of file,
// beside a memcpy of as many bytes.
void BuildCache(benchmark::State& state) {
  const uint32_t blocks = uint32_t(state.range(0));
  std::vector<uint8_t> image(size_t(blocks) * kFrameDataSize);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t((i * 2654435761u) >> 24);
  ImageDos dos(image);
  PcDisplay display;
  HeapArrays arrays;
  PollConsole console;
  Platform platform{dos, console, display, arrays, {}};
  Run run(platform);
  uint16_t error = 0;
  run.file = dos.OpenRead("", error);
  run.positions.SecondFramePosition = 0;
  Yardstick yard;
  double build_s = 0, copy_s = 0;
  for (auto _ : state) {
    const uint64_t t0 = NowNs();
    BuildReplayCache(run);
    const double b = double(NowNs() - t0) * 1e-9;
    state.SetIterationTime(b);
    build_s += b;
    ReleaseReplayCache(run);
    run.cache.CacheInUse = false;
    copy_s += yard.Copy(image.size(), image.size());
  }
  const double mib = double(image.size()) / (1 << 20);
  state.counters["ms_per_MiB"] = build_s * 1e3 / (double(state.iterations()) * mib);
  state.counters["x_memcpy"] = copy_s > 0 ? build_s / copy_s : 0;
}
BENCHMARK(BuildCache)->Arg(21)->Arg(84)->UseManualTime()->Unit(benchmark::kMillisecond);

const bool registered = [] {
  for (const std::string& name : BenchAnimationNames()) {
    for (bool cache : {true, false}) {
      benchmark::RegisterBenchmark(("Play/" + name + (cache ? "/cache" : "/nocache")).c_str(),
                                   [name, cache](benchmark::State& s) { PlayHeadless(s, name, cache); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace flicrun::bench
