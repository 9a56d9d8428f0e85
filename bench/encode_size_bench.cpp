// What the encoder makes of animations, beside the flic writer's fixed choice of chunks
// (a byte run first, then always the same delta type: AnimationFromPictures), and how fast
// it goes.
//
// Bytes/<name>: the pictures of every benchmark animation and every shared sample as the
// player shows them (decoded through the player's core), and dense animations: moving
// solid boxes and 2 % of the pixels changed at random places every frame, at fixed seeds.
// Counters: fixed_bytes, new_bytes and new_x_fixed (new over fixed: at most 1, and at most
// 0.85 on the dense ones).
//
// Speed/640x480: Add() of an indexed 640 x 480 animation of moving boxes and scattered
// changes, one frame an iteration, one thread; frames_per_second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_animations.h"
#include "bench_support.h"
#include "flic/encoder.h"
#include "flic/raw_chunks.h"
#include "platform/host/heap_arrays.h"
#include "platform/pc/pc_display.h"
#include "startup/entry.h"

namespace flicrun::bench {
namespace {

namespace enc = encode;
using Bytes = std::vector<uint8_t>;

uint16_t Word(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

struct Clip {
  uint16_t width = 0, height = 0, depth = 8;  // 8, 15, 16 or 24
  bool fli = false;
  std::vector<Bytes> pictures;
  std::vector<enc::Palette> palettes;
};

// The pictures one pass of a flic shows, read back from the emulated screen at every
// frame (the ring frame left out), with the colours the DAC holds.
Clip Decode(const Bytes& flic, const VideoCard& card) {
  Clip c;
  c.width = Word(flic, 8);
  c.height = Word(flic, 10);
  c.depth = Word(flic, 12);
  if (c.depth != 15 && c.depth != 16 && c.depth != 24) c.depth = 8;
  c.fli = Word(flic, 4) == enc::kFliMagic;
  ImageDos dos(enc::SelfPlaying(Bytes(4096, 0x90), flic));
  dos.args = {"/L1", "/S0"};
  PcDisplay display(card);
  HeapArrays arrays;
  PollConsole console;
  console.on_poll = [&](uint32_t) {
    const uint16_t sw = display.Width(), sh = display.Height();
    if (sw == 0) return;
    const size_t stored = c.depth == 24 ? 3 : c.depth == 8 ? 1 : 2;
    // 32-bit screens hold the three stored bytes and a zero.
    bool wide = false;
    for (const VesaModeEntry& m : card.modes)
      if (m.width == sw && m.height == sh && m.bits == 32 && c.depth == 24) wide = true;
    for (const VesaModeEntry& m : card.modes)
      if (m.width == sw && m.height == sh && m.bits == 24 && c.depth == 24) wide = false;
    const size_t screen_pixel = wide ? 4 : stored;
    const bool vga = sw == 320 && sh == 200 && c.depth == 8;
    const size_t x0 = vga || c.width >= sw ? 0 : screen_pixel * (sw / 2 - c.width / 2);
    const size_t y0 = c.height < sh ? sh / 2 - c.height / 2 : 0;
    Bytes picture(size_t(c.width) * c.height * stored);
    for (size_t y = 0; y < c.height; ++y)
      for (size_t x = 0; x < c.width; ++x)
        std::memcpy(&picture[(y * c.width + x) * stored],
                    &display.Vram()[(y0 + y) * sw * screen_pixel + x0 + x * screen_pixel], stored);
    c.pictures.push_back(std::move(picture));
    enc::Palette palette;
    for (int i = 0; i < 768; ++i) palette[i] = uint8_t(display.Dac()[i] << 2 | display.Dac()[i] >> 4);
    c.palettes.push_back(palette);
  };
  Platform platform{dos, console, display, arrays, {}};
  RunProgram(platform);
  if (c.pictures.size() > 1 && Word(flic, 6) + 1u == c.pictures.size()) {
    c.pictures.pop_back();
    c.palettes.pop_back();
  }
  return c;
}

// Five solid boxes of about a sixth of each side move over a background of flat tiles;
// each picture then changes `per_mille` of the pixels to random colours at random places,
// on top of the one before (or, `sparkle`, on the background alone: the scattered pixels of
// one picture are gone in the next).
Clip Dense(uint16_t w, uint16_t h, uint16_t depth, bool fli, uint32_t count, uint32_t per_mille,
           uint64_t seed, bool sparkle = false) {
  Rng rng{seed};
  Clip c{w, h, depth, fli};
  const size_t p = depth == 24 ? 3 : depth == 8 ? 1 : 2;
  auto colour = [&](uint32_t index, uint8_t* out) {
    if (p == 1) {
      out[0] = uint8_t(index);
    } else if (p == 2) {
      uint16_t v = uint16_t((index * 2654435761u >> 8) & 0x7FFF);
      out[0] = uint8_t(v);
      out[1] = uint8_t(v >> 8);
    } else {
      uint32_t v = index * 2654435761u;
      out[0] = uint8_t(v >> 8);
      out[1] = uint8_t(v >> 16);
      out[2] = uint8_t(v >> 24);
    }
  };
  Bytes background(size_t(w) * h * p);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) colour(16 + (x / 24 + y / 16) % 180, &background[(size_t(y) * w + x) * p]);
  struct Box {
    uint32_t x, y, vx, vy, colour;
  };
  const uint32_t bw = w / 6, bh = h / 6;
  std::vector<Box> boxes(5);
  for (Box& b : boxes) b = {rng.Below(w - bw), rng.Below(h - bh), 1 + rng.Below(4), 1 + rng.Below(3), 200 + rng.Below(40)};
  const enc::Palette palette = HueRamps();
  Bytes noise = background;  // the background with every scattered change so far
  for (uint32_t f = 0; f < count; ++f) {
    if (sparkle) noise = background;
    if (f > 0) {
      const uint32_t changes = uint32_t(uint64_t(w) * h * per_mille / 1000);
      for (uint32_t k = 0; k < changes; ++k) colour(uint32_t(rng.Next()), &noise[size_t(rng.Below(uint32_t(w) * h)) * p]);
    }
    Bytes picture = noise;
    for (const Box& b : boxes) {
      const uint32_t x0 = (b.x + b.vx * f) % (w - bw), y0 = (b.y + b.vy * f) % (h - bh);
      uint8_t px[3];
      colour(b.colour, px);
      for (uint32_t y = y0; y < y0 + bh; ++y)
        for (uint32_t x = x0; x < x0 + bw; ++x) std::memcpy(&picture[(size_t(y) * w + x) * p], px, p);
    }
    c.pictures.push_back(std::move(picture));
    c.palettes.push_back(palette);
  }
  return c;
}

size_t FixedBytes(const Clip& c) {
  enc::PictureSequence s{.width = c.width, .height = c.height, .depth = c.depth, .fli = c.fli};
  s.pictures = c.pictures;
  if (c.depth == 8) s.palettes = c.palettes;
  return enc::Write(enc::AnimationFromPictures(s)).size();
}

Bytes NewFile(const Clip& c) {
  // 15-bit pictures are the same words under depth 16.
  enc::FlicEncoder encoder({.fli = c.fli, .width = c.width, .height = c.height,
                            .depth = uint16_t(c.depth == 15 ? 16 : c.depth)});
  for (size_t i = 0; i < c.pictures.size(); ++i)
    encoder.Add(c.pictures[i], c.depth == 8 ? c.palettes[i] : enc::Palette{});
  return encoder.Finish();
}

void EncodedBytes(benchmark::State& state, const Clip& c) {
  size_t fixed = FixedBytes(c), fresh = 0;
  for (auto _ : state) fresh = NewFile(c).size();
  state.counters["fixed_bytes"] = double(fixed);
  state.counters["new_bytes"] = double(fresh);
  state.counters["new_x_fixed"] = double(fresh) / double(fixed);
  state.counters["frames"] = double(c.pictures.size());
}

void Speed(benchmark::State& state) {
  static const Clip clip = Dense(640, 480, 8, false, 32, 20, 11);
  size_t frame = 0;
  std::unique_ptr<enc::FlicEncoder> encoder;
  for (auto _ : state) {
    if (frame % clip.pictures.size() == 0) {
      state.PauseTiming();
      encoder = std::make_unique<enc::FlicEncoder>(enc::EncodeSettings{.width = 640, .height = 480});
      state.ResumeTiming();
    }
    const size_t i = frame++ % clip.pictures.size();
    encoder->Add(clip.pictures[i], clip.palettes[i]);
  }
  state.counters["frames_per_second"] = benchmark::Counter(double(frame), benchmark::Counter::kIsRate);
}

void Register() {
  // Each is made (and, for the benchmark animations and samples, decoded) once, here.
  static std::vector<std::pair<std::string, Clip>> clips;
  for (const std::string& name : BenchAnimationNames()) {
    BenchAnimation a = MakeBenchAnimation(name);
    clips.emplace_back(name, Decode(a.flic, a.card));
  }
  namespace fs = std::filesystem;
  const fs::path samples = FLICRUN_SAMPLES;
  if (fs::exists(samples)) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(samples)) {
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && (ext == ".flc" || ext == ".fli")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
      std::ifstream in(path, std::ios::binary);
      Bytes flic((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (flic.size() < 128) continue;
      Clip c = Decode(flic, VideoCard::Standard());
      if (c.pictures.empty()) continue;  // nothing shown: no screen for it
      clips.emplace_back("sample_" + path.filename().string(), std::move(c));
    }
  }
  clips.emplace_back("dense_8bit_320x200", Dense(320, 200, 8, false, 100, 20, 21));
  clips.emplace_back("dense_fli_320x200", Dense(320, 200, 8, true, 100, 20, 22));
  clips.emplace_back("dense_8bit_640x480", Dense(640, 480, 8, false, 60, 20, 23));
  clips.emplace_back("dense_8bit_1024x768", Dense(1024, 768, 8, false, 40, 20, 24));
  clips.emplace_back("dense_16bit_640x480", Dense(640, 480, 16, false, 40, 20, 25));
  clips.emplace_back("dense_24bit_640x480", Dense(640, 480, 24, false, 40, 20, 26));
  clips.emplace_back("sparkle_8bit_640x480", Dense(640, 480, 8, false, 60, 20, 27, true));
  clips.emplace_back("sparkle_8bit_1024x768", Dense(1024, 768, 8, false, 40, 20, 28, true));
  clips.emplace_back("sparkle_24bit_640x480", Dense(640, 480, 24, false, 40, 20, 29, true));
  for (const auto& [name, clip] : clips)
    benchmark::RegisterBenchmark(("Bytes/" + name).c_str(), EncodedBytes, clip)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  benchmark::RegisterBenchmark("Speed/640x480", Speed)->Unit(benchmark::kMicrosecond);
}

}  // namespace
}  // namespace flicrun::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  flicrun::bench::Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
