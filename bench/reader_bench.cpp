// Throughput of the reader's byte, word and block reads over the replay cache, each set
// beside a plain memcpy of the same number of bytes in the same run. The counter
// `x_memcpy` is the reader's time divided by the memcpy's: what handing the bytes out one
// operation at a time costs over moving them in one piece.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/host/heap_arrays.h"
#include "platform/memory_file.h"
#include "platform/pc/pc_display.h"
#include "platform/platform.h"
#include "source/chunk_reader.h"
#include "source/replay_cache.h"
#include "run/run.h"

namespace flicrun {
namespace {

constexpr uint32_t kBlocks = 20;
constexpr uint32_t kStreamBytes = kBlocks * uint32_t(kFrameDataSize);

using bench::NoConsole;
using bench::NoDos;

// A run whose replay cache holds kBlocks blocks of varied bytes, the stream from offset 0.
struct CachedRun {
  CachedRun() : display(VideoCard::Standard()), platform{dos, console, display, arrays, {}} {
    bytes.resize(kStreamBytes);
    for (uint32_t i = 0; i < kStreamBytes; ++i) bytes[i] = uint8_t((i * 2654435761u) >> 24);
    run.file = std::make_unique<MemoryFile>(bytes);
    run.positions.SecondFramePosition = 0;
    run.reader.BufferLimit = kFrameDataSize;
    BuildReplayCache(run);
  }
  // Back to the start of the stream.
  void Rewind() {
    run.cache.BlockIndex = 0;
    FetchBlock(run, 0);
    run.reader.BufferPos = 0;
  }

  std::vector<uint8_t> bytes;
  NoDos dos;
  NoConsole console;
  PcDisplay display;
  HeapArrays arrays;
  Platform platform;
  Run run{platform};
};

using Clock = std::chrono::steady_clock;

// Times `read` (which hands out `bytes` bytes of the stream) against a memcpy of as many
// bytes, alternately, and reports the reader's time as the benchmark's.
template <class Read>
void Measure(benchmark::State& state, CachedRun& c, uint32_t bytes, Read&& read) {
  std::vector<uint8_t> from(c.bytes.begin(), c.bytes.begin() + bytes), to(bytes);
  double reader_s = 0, memcpy_s = 0;
  for (auto _ : state) {
    c.Rewind();
    auto t0 = Clock::now();
    read();
    auto t1 = Clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    double r = std::chrono::duration<double>(t1 - t0).count();
    reader_s += r;
    memcpy_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["x_memcpy"] = memcpy_s > 0 ? reader_s / memcpy_s : 0;
}

// The stream less a little, so that no read reaches past the last block.
constexpr uint32_t kReadBytes = kStreamBytes - 1000;

void BM_ReadByte(benchmark::State& state) {
  CachedRun c;
  Measure(state, c, kReadBytes, [&] {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kReadBytes; ++i) sum += ReadByte(c.run);
    benchmark::DoNotOptimize(sum);
  });
}
BENCHMARK(BM_ReadByte)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ReadWord(benchmark::State& state) {
  CachedRun c;
  // An odd start puts a word across every block boundary.
  Measure(state, c, kReadBytes, [&] {
    uint32_t sum = ReadByte(c.run);
    for (uint32_t i = 0; i < (kReadBytes - 2) / 2; ++i) sum += ReadWord(c.run);
    sum += ReadByte(c.run);
    benchmark::DoNotOptimize(sum);
  });
}
BENCHMARK(BM_ReadWord)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ReadBlock(benchmark::State& state) {
  CachedRun c;
  const uint32_t piece = uint32_t(state.range(0));
  const uint32_t bytes = kReadBytes / piece * piece;
  std::vector<uint8_t> dest(piece);
  Measure(state, c, bytes, [&] {
    for (uint32_t done = 0; done < bytes; done += piece) {
      ReadBlock(c.run, dest.data(), piece);
      benchmark::DoNotOptimize(dest.data());
    }
  });
}
// Run lengths as the decoders ask for them: short literal runs up to whole lines.
BENCHMARK(BM_ReadBlock)->Arg(4)->Arg(64)->Arg(640)->Arg(16000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SkipBytes(benchmark::State& state) {
  CachedRun c;
  const uint32_t piece = uint32_t(state.range(0));
  const uint32_t bytes = kReadBytes / piece * piece;
  Measure(state, c, bytes, [&] {
    for (uint32_t done = 0; done < bytes; done += piece) SkipBytes(c.run, piece);
  });
}
BENCHMARK(BM_SkipBytes)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace flicrun
