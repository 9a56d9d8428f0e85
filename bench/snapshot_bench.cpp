// Snapshot() runs after every frame a front end shows; these are the largest screens of
// each kind.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/pc/pc_display.h"

namespace flicrun {
namespace {

void FillWindow(PcDisplay& d) {
  for (uint32_t i = 0; i < ScreenWindow::kSize; ++i) d.Window().StoreByte(uint16_t(i), uint8_t(i * 7));
}

void SnapshotVesa(benchmark::State& state, uint16_t mode) {
  PcDisplay d;
  d.Vbe(0x02, mode, 0, 0, {});
  for (uint16_t bank = 0; bank < 32; ++bank) {
    d.Vbe(0x05, 0, 0, bank, {});
    FillWindow(d);
  }
  Picture picture;
  for (auto _ : state) {
    d.SnapshotInto(picture);
    benchmark::DoNotOptimize(picture.rgb.data());
  }
  state.SetItemsProcessed(state.iterations() * d.Width() * d.Height());
}

void SnapshotVga(benchmark::State& state, uint8_t mode) {
  PcDisplay d;
  d.SetMode(mode);
  FillWindow(d);
  Picture picture;
  for (auto _ : state) {
    d.SnapshotInto(picture);
    benchmark::DoNotOptimize(picture.rgb.data());
  }
  state.SetItemsProcessed(state.iterations() * d.Width() * d.Height());
}

// The window's layout: one 32-bit word a pixel, into a texture-like buffer.
void SnapshotXrgbVesa(benchmark::State& state, uint16_t mode) {
  PcDisplay d;
  d.Vbe(0x02, mode, 0, 0, {});
  for (uint16_t bank = 0; bank < 32; ++bank) {
    d.Vbe(0x05, 0, 0, bank, {});
    FillWindow(d);
  }
  std::vector<uint8_t> pixels(size_t(d.Width()) * d.Height() * 4);
  for (auto _ : state) {
    d.SnapshotXrgb(pixels.data(), size_t(d.Width()) * 4);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * d.Width() * d.Height());
}
BENCHMARK_CAPTURE(SnapshotXrgbVesa, 8bit_1024x768, uint16_t(0x105))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotXrgbVesa, 24bit_800x600, uint16_t(0x115))->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(SnapshotVesa, 8bit_1024x768, uint16_t(0x105))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotVesa, 16bit_800x600, uint16_t(0x114))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotVesa, 24bit_800x600, uint16_t(0x115))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotVesa, 32bit_800x600, uint16_t(0x129))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotVga, 13h, uint8_t(0x13))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotVga, 11h, uint8_t(0x11))->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace flicrun
