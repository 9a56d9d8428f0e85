// Writes the animations of the GIF size benchmark as plain flics: DIR/NAME.flc for a long
// 320 x 200 animation of small changes at one palette, the 8-bit benchmark animations
// (their palettes shifting from frame to frame), a direct-colour one (its colours reduced
// for the GIF) and flicpack's demo. scripts/bench exports
// each with `flicpack gif` and compares the GIF with what `gifsicle -O3` makes of it.
//   gif_animations DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_animations.h"
#include "commands/demo.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gif_animations DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::pair<std::string, std::vector<uint8_t>>> animations = {
      {"small_320x200_385", flicrun::bench::SmallAnimation(40, 385)},
      {"8bit_320x200", flicrun::bench::MakeBenchAnimation("8bit_320x200").flic},
      {"8bit_1024x768", flicrun::bench::MakeBenchAnimation("8bit_1024x768").flic},
      {"15bit_640x480", flicrun::bench::MakeBenchAnimation("15bit_640x480").flic},
      {"demo", flicpack::DemoAnimation()},
  };
  for (const auto& [name, flic] : animations) {
    std::ofstream out(dir + "/" + name + ".flc", std::ios::binary);
    out.write(reinterpret_cast<const char*>(flic.data()), std::streamsize(flic.size()));
    if (!out) {
      std::fprintf(stderr, "gif_animations: cannot write %s/%s.flc\n", dir.c_str(), name.c_str());
      return 1;
    }
    std::printf("%s\n", name.c_str());
  }
  return 0;
}
