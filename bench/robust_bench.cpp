// The work bound: CPU time of one pass without waiting (/S0 /L1) over every damaged sample,
// every fuzz seed and the work-bound attacks at 1 MiB. The goal is at most 2 s of CPU for
// any input of up to 1 MiB; a case far above it means a decoder or the dispatcher lets a
// crafted count run on. The attacks also run with /NOXMS, where every frame is read from
// the file and a frame's block is handed out again once its end is reached, and on the card
// with 4 KiB banks and padded lines, where more lines cross banks.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/hostile.h"
#include "support/memory_platform.h"
#include "support/seed_corpus.h"

namespace {

using flicrun::robust::Seed;

std::vector<Seed> Samples() {
  namespace fs = std::filesystem;
  std::vector<Seed> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(FLICRUN_SAMPLES) / "bad", ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    out.push_back({"bad/" + entry.path().filename().string(),
                   std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
  }
  return out;
}

void Register(const std::string& name, std::vector<uint8_t> bytes, std::vector<std::string> args,
              bool padded = false) {
  benchmark::RegisterBenchmark(name.c_str(), [bytes = std::move(bytes), args, padded](benchmark::State& state) {
    const flicrun::VideoCard card =
        padded ? flicrun::robust::FineGrainedPaddedCard() : flicrun::VideoCard::Standard();
    uint32_t frames = 0;
    for (auto _ : state) {
      auto result = flicrun::robust::PlayAttached(bytes.data(), bytes.size(), card, args);
      frames = result.polls;
      benchmark::DoNotOptimize(result.exit_code);
    }
    state.counters["frames"] = frames;
    state.counters["KiB"] = double(bytes.size()) / 1024;
  })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(0.2);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> one_pass = {"/S0", "/L1"};
  for (Seed& s : Samples()) Register(s.name, std::move(s.bytes), one_pass);
  for (Seed& s : flicrun::robust::AnimationSeeds()) Register("seed/" + s.name, std::move(s.bytes), one_pass);
  for (Seed& s : flicrun::robust::HostileAnimations(1 << 20)) {
    Register("attack/" + s.name, s.bytes, one_pass);
    Register("attack/" + s.name + "/padded-card", s.bytes, one_pass, true);
    Register("attack/" + s.name + "/NOXMS", std::move(s.bytes), {"/S0", "/L1", "/NOXMS"});
  }
  Register("found/stale-headers/NOXMS", flicrun::robust::StaleHeaders(65535), {"/S0", "/L1", "/NOXMS"});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
