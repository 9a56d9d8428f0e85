// Frames decoded per second, and screen bytes per second, for the byte-run, word-delta and
// direct-colour decoders at the sizes the modes offer. Each frame is served from the
// replay cache (in-buffer when it fits one block, through the reader when it spans
// blocks) and decoded into the emulated screen; a memcpy of as many screen bytes runs
// beside it in the same loop. `x_memcpy` is the decoder's time over the memcpy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "decode/dispatch.h"
#include "display/mode_choice.h"
#include "flic/raw_chunks.h"
#include "platform/host/heap_arrays.h"
#include "platform/memory_file.h"
#include "platform/pc/pc_display.h"
#include "platform/platform.h"
#include "source/chunk_reader.h"
#include "source/replay_cache.h"
#include "run/run.h"

namespace flicrun {
namespace {

using bench::NoConsole;
using bench::NoDos;

// A picture of smooth bands with some noise: runs of every length, and literal stretches.
std::vector<uint8_t> Picture(uint32_t row_bytes, uint32_t height, uint32_t unit, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> p(size_t(row_bytes) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < row_bytes; x += unit)
      for (uint32_t b = 0; b < unit; ++b)
        p[size_t(y) * row_bytes + x + b] = uint8_t((x / unit / 16 + y / 8 + b * 40 + seed) & 0xFF);
  for (size_t i = 0; i < p.size() / 8; ++i) p[random() % p.size()] = uint8_t(random());
  return p;
}

// A picture with a quarter of its lines changed, for the deltas.
std::vector<uint8_t> Changed(std::vector<uint8_t> p, uint32_t row_bytes, uint32_t height) {
  std::mt19937 random(99);
  for (uint32_t y = 0; y < height; y += 4)
    for (uint32_t x = 0; x < row_bytes; ++x)
      if (random() % 3 == 0) p[size_t(y) * row_bytes + x] = uint8_t(random());
  return p;
}

enum class Kind { kByteRun, kWordDelta, kDirectByteRun, kDirectWordDelta };

struct DecodeRig {
  DecodeRig(Kind kind, uint16_t width, uint16_t height, uint16_t depth)
      : display(VideoCard::Standard()), platform{dos, console, display, arrays, {}} {
    const uint32_t unit = depth == 24 ? 3 : depth >= 15 ? 2 : 1;
    const uint32_t row = width * unit;
    std::vector<uint8_t> a = Picture(row, height, unit, 1);
    std::vector<uint8_t> b = Changed(a, row, height);
    encode::Chunk chunk;
    switch (kind) {
      case Kind::kByteRun: chunk = encode::EncodeByteRun(a, uint16_t(row), height); break;
      case Kind::kWordDelta: chunk = encode::EncodeWordDelta(a, b, width, height); break;
      case Kind::kDirectByteRun: chunk = encode::EncodeDirectByteRun(a, width, height, int(unit)); break;
      case Kind::kDirectWordDelta:
        chunk = encode::EncodeDirectWordDelta(a, b, width, height, int(unit));
        break;
    }
    stream = encode::WriteFrame(encode::Frame{.chunks = {chunk}});
    frame_bytes = stream.size();
    stream.resize(stream.size() + 2 * size_t(kFrameDataSize));  // room for reads past it

    run.header.Width = width;
    run.header.Height = height;
    run.header.Depth = depth;
    run.header.Magic = 0xAF12;
    run.LineBuffer.reset(new uint8_t[kLineBufferSize]());
    run.PaletteBuffer.reset(new uint8_t[kPaletteBufferSize]());
    ChooseScreenMode(run);
    CentrePicture(run);
    screen_bytes = uint32_t(width) * height * run.screen.BytesPerPixel;

    run.file = std::make_unique<MemoryFile>(stream);
    run.positions.SecondFramePosition = 0;
    run.reader.BufferLimit = kFrameDataSize;
    BuildReplayCache(run);
    run.player.FrameIndex = 2;
  }

  // One frame from the start of the stream, as the loop plays it.
  void PlayFrame() {
    run.cache.BlockIndex = 0;
    FetchBlock(run, 0);
    run.reader.BufferPos = 0;
    LoadFrame(run);
    DecodeFrame(run);
  }

  std::vector<uint8_t> stream;
  size_t frame_bytes = 0;
  uint32_t screen_bytes = 0;
  NoDos dos;
  NoConsole console;
  PcDisplay display;
  HeapArrays arrays;
  Platform platform;
  Run run{platform};
};

using Clock = std::chrono::steady_clock;

void Decode(benchmark::State& state, Kind kind, uint16_t width, uint16_t height, uint16_t depth) {
  DecodeRig rig(kind, width, height, depth);
  std::vector<uint8_t> from(rig.screen_bytes, 1), to(rig.screen_bytes);
  double decode_s = 0, memcpy_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    rig.PlayFrame();
    auto t1 = Clock::now();
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    auto t2 = Clock::now();
    double d = std::chrono::duration<double>(t1 - t0).count();
    decode_s += d;
    memcpy_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(d);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));  // frames
  state.SetBytesProcessed(int64_t(state.iterations()) * rig.screen_bytes);
  state.counters["x_memcpy"] = memcpy_s > 0 ? decode_s / memcpy_s : 0;
  state.counters["chunk_bytes"] = double(rig.frame_bytes);
  state.counters["in_buffer"] = rig.run.in_buffer ? 1 : 0;
}

#define DECODE_BENCH(name, kind, w, h, d)                                          \
  void name(benchmark::State& state) { Decode(state, kind, w, h, d); }             \
  BENCHMARK(name)->UseManualTime()->Unit(benchmark::kMicrosecond)

DECODE_BENCH(BM_ByteRun_320x200, Kind::kByteRun, 320, 200, 8);
DECODE_BENCH(BM_ByteRun_640x480, Kind::kByteRun, 640, 480, 8);
DECODE_BENCH(BM_ByteRun_1024x768, Kind::kByteRun, 1024, 768, 8);
DECODE_BENCH(BM_WordDelta_320x200, Kind::kWordDelta, 320, 200, 8);
DECODE_BENCH(BM_WordDelta_640x480, Kind::kWordDelta, 640, 480, 8);
DECODE_BENCH(BM_WordDelta_1024x768, Kind::kWordDelta, 1024, 768, 8);
DECODE_BENCH(BM_DirectByteRun_320x200x24, Kind::kDirectByteRun, 320, 200, 24);
DECODE_BENCH(BM_DirectByteRun_640x480x16, Kind::kDirectByteRun, 640, 480, 16);
DECODE_BENCH(BM_DirectByteRun_640x480x24, Kind::kDirectByteRun, 640, 480, 24);
DECODE_BENCH(BM_DirectByteRun_800x600x16, Kind::kDirectByteRun, 800, 600, 16);
DECODE_BENCH(BM_DirectWordDelta_320x200x24, Kind::kDirectWordDelta, 320, 200, 24);
DECODE_BENCH(BM_DirectWordDelta_640x480x16, Kind::kDirectWordDelta, 640, 480, 16);
DECODE_BENCH(BM_DirectWordDelta_640x480x24, Kind::kDirectWordDelta, 640, 480, 24);
DECODE_BENCH(BM_DirectWordDelta_800x600x16, Kind::kDirectWordDelta, 800, 600, 16);

}  // namespace
}  // namespace flicrun
