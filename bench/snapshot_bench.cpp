// Snapshot() runs after every frame a front end shows; these are the largest screens of
// each kind.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc/pc_display.h"
#include "platform/pc/xrgb_lines.h"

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
BENCHMARK_CAPTURE(SnapshotXrgbVesa, 15bit_800x600, uint16_t(0x113))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotXrgbVesa, 16bit_800x600, uint16_t(0x114))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotXrgbVesa, 24bit_800x600, uint16_t(0x115))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotXrgbVesa, 32bit_800x600, uint16_t(0x129))->Unit(benchmark::kMicrosecond);

// The same in each form of the conversions this processor has, side by side in one run
// (the rows above use the form in use): SnapshotXrgbForm/FORM/SCREEN.
void SnapshotXrgbInForm(benchmark::State& state, uint16_t mode, SimdForm form) {
  const SimdForm asked = XrgbForm();
  SetXrgbFormForTesting(form);
  SnapshotXrgbVesa(state, mode);
  SetXrgbFormForTesting(asked);
}
const bool registered_forms = [] {
  const std::pair<const char*, uint16_t> screens[] = {{"8bit_1024x768", 0x105}, {"15bit_800x600", 0x113},
                                                      {"16bit_800x600", 0x114}, {"24bit_800x600", 0x115},
                                                      {"32bit_800x600", 0x129}};
  for (SimdForm form : {SimdForm::kPlain, SimdForm::kAvx2, SimdForm::kAvx512}) {
    if (form > ProcessorSimdForm()) continue;
    for (const auto& [name, mode] : screens) {
      const std::string full = std::string("SnapshotXrgbForm/") + SimdFormName(form) + "/" + name;
      benchmark::RegisterBenchmark(full.c_str(), [mode = mode, form](benchmark::State& st) {
        SnapshotXrgbInForm(st, mode, form);
      })->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

// What a presenter pays a frame when a few lines change: the changed lines asked for and
// only those converted. Each iteration changes `percent` % of the lines through the window,
// spread evenly over the screen (second argument 1) or together, as one sprite's (0); the
// writing, which the decoders do anyway, is left out of the time.
void SnapshotXrgbChanged(benchmark::State& state, uint16_t mode) {
  const int percent = int(state.range(0));
  const bool spread = state.range(1) != 0;
  PcDisplay d;
  d.Vbe(0x02, mode, 0, 0, {});
  for (uint16_t bank = 0; bank < 32; ++bank) {
    d.Vbe(0x05, 0, 0, bank, {});
    FillWindow(d);
  }
  const uint32_t w = d.Width(), h = d.Height();
  uint32_t stride = 0;
  for (const VesaModeEntry& m : d.Card().modes)
    if (m.number == mode) stride = uint32_t(m.width) * ((m.bits + 7) / 8);
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  std::vector<LineBand> bands;
  d.TakeChangedLines(bands);
  d.SnapshotXrgb(pixels.data(), size_t(w) * 4);
  const uint32_t changed = std::max<uint32_t>(1, h * uint32_t(percent) / 100);
  const uint32_t step = spread ? h / changed : 1;
  uint8_t value = 1;
  double lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint32_t i = 0; i < changed; ++i) {
      const uint32_t address = (i * step + (spread ? value % step : h / 2)) * stride;
      d.Vbe(0x05, 0, 0, uint16_t(address >> 16), {});
      d.Window().Fill(uint16_t(address), value, std::min<uint32_t>(stride, 65536 - (address & 0xFFFF)));
    }
    ++value;
    state.ResumeTiming();
    d.TakeChangedLines(bands);
    for (const LineBand& b : bands) {
      d.SnapshotXrgb(pixels.data() + size_t(b.first) * w * 4, size_t(w) * 4, b.first, b.count);
      lines += b.count;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["lines"] = lines / double(state.iterations());
}
BENCHMARK_CAPTURE(SnapshotXrgbChanged, 8bit_1024x768, uint16_t(0x105))
    ->Args({2, 0})->Args({2, 1})->Args({100, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotXrgbChanged, 24bit_800x600, uint16_t(0x115))
    ->Args({2, 0})->Args({2, 1})->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(SnapshotVesa, 8bit_1024x768, uint16_t(0x105))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotVesa, 16bit_800x600, uint16_t(0x114))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotVesa, 24bit_800x600, uint16_t(0x115))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotVesa, 32bit_800x600, uint16_t(0x129))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotVga, 13h, uint8_t(0x13))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(SnapshotVga, 11h, uint8_t(0x11))->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace flicrun
