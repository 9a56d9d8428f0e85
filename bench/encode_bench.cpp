// The flic writer's encoders on pictures of typical sizes: noise with solid stretches, and
// a following picture that changes a tenth of its lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "flic/raw_chunks.h"
#include "flic/timing_plan.h"

namespace {

using flicrun::encode::Chunk;
namespace enc = flicrun::encode;

struct Pair {
  std::vector<uint8_t> first, second;
};

// The fixed seed gives the same pictures in every run, so chunk sizes can be compared between
// runs. The size must be a whole number of rows, or the last changed row could run past the end.
Pair Pictures(size_t bytes, size_t row_bytes) {
  std::mt19937 rng(7);
  Pair p{std::vector<uint8_t>(bytes), {}};
  // Every 48 bytes start with 16 random ones and go on with 32 equal ones: bytes 16 to 47 are 0,
  // bytes 64 to 95 are 1.
  for (size_t i = 0; i < bytes; ++i) p.first[i] = (i / 16) % 3 ? uint8_t(i / 48) : uint8_t(rng());
  p.second = p.first;
  // XOR with a nonzero value makes each touched byte differ. Row 10 starts at byte 10 % 7 = 3 and
  // changes every third byte from there.
  for (size_t row = 0; row * row_bytes < bytes; row += 10)
    for (size_t x = row % 7; x < row_bytes; x += 3) p.second[row * row_bytes + x] ^= 0x5A;
  return p;
}

void Report(benchmark::State& state, size_t bytes, const Chunk& chunk) {
  // Throughput counts one picture an iteration, for the deltas too, although they take two.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["chunk_bytes"] = double(chunk.payload.size());
}

void BM_ByteRun640x480(benchmark::State& state) {
  Pair p = Pictures(640 * 480, 640);
  Chunk chunk;
  for (auto _ : state) benchmark::DoNotOptimize(chunk = enc::EncodeByteRun(p.first, 640, 480));
  Report(state, p.first.size(), chunk);
}
BENCHMARK(BM_ByteRun640x480);

void BM_WordDelta640x480(benchmark::State& state) {
  Pair p = Pictures(640 * 480, 640);
  Chunk chunk;
  for (auto _ : state)
    benchmark::DoNotOptimize(chunk = enc::EncodeWordDelta(p.first, p.second, 640, 480));
  Report(state, p.first.size(), chunk);
}
BENCHMARK(BM_WordDelta640x480);

void BM_LineDelta320x200(benchmark::State& state) {
  Pair p = Pictures(320 * 200, 320);
  Chunk chunk;
  for (auto _ : state)
    benchmark::DoNotOptimize(chunk = enc::EncodeLineDelta(p.first, p.second, 320, 200));
  Report(state, p.first.size(), chunk);
}
BENCHMARK(BM_LineDelta320x200);

void BM_DirectWordDelta800x600x2(benchmark::State& state) {
  // At two bytes a pixel, changes at bytes 0, 3, 6 and 9 touch pixels 0, 1, 3 and 4: every third
  // pixel stays.
  Pair p = Pictures(800 * 600 * 2, 1600);
  Chunk chunk;
  for (auto _ : state)
    benchmark::DoNotOptimize(chunk = enc::EncodeDirectWordDelta(p.first, p.second, 800, 600, 2));
  Report(state, p.first.size(), chunk);
}
BENCHMARK(BM_DirectWordDelta800x600x2);

void BM_DirectByteRun640x480x3(benchmark::State& state) {
  Pair p = Pictures(640 * 480 * 3, 1920);
  Chunk chunk;
  for (auto _ : state)
    benchmark::DoNotOptimize(chunk = enc::EncodeDirectByteRun(p.first, 640, 480, 3));
  Report(state, p.first.size(), chunk);
}
BENCHMARK(BM_DirectByteRun640x480x3);

// The timing plan where its search is longest: delays with no divisor under the header's
// limit (primes near 2^31 and 2^32, 65537 ms), in FLC and FLI, and 65,535 pictures of
// varied delays. Its work is bounded by the 65535 speeds, whatever the delays are.
void BM_TimingPlan(benchmark::State& state) {
  const bool fli = state.range(1) != 0;
  std::vector<uint32_t> delays;
  if (state.range(0) == 0) {
    std::mt19937 rng(3);
    for (int i = 0; i < 65535; ++i) delays.push_back(10 * (1 + rng() % 20));
  } else {
    delays = {uint32_t(state.range(0)), uint32_t(state.range(0))};
  }
  for (auto _ : state) benchmark::DoNotOptimize(enc::PlanTiming(delays, fli));
}
BENCHMARK(BM_TimingPlan)
    ->ArgNames({"delay_ms", "fli"})
    ->ArgsProduct({{4294967291, 2147483647, 65537, 0}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
