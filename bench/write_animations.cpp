// Writes the benchmark animations as self-playing files on the given player program, for
// the measurements of whole processes: DIR/NAME for every animation the player's own card
// plays, and DIR/startup, one 320 x 200 picture and its ring frame. The dense animations
// the player's card plays go there too, named in DIR/dense.txt, and DIR/thumbnail.flc, the
// thumbnailer's longest case.
//   write_animations DIR PLAYER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_animations.h"
#include "dense_animations.h"
#include "flic/raw_chunks.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  std::error_code error;
  std::filesystem::permissions(path, std::filesystem::perms(0755), error);
  return bool(out) && !error;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace flicrun::bench;
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_animations DIR PLAYER\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<uint8_t> player{std::istreambuf_iterator<char>(in), {}};
  if (player.empty()) {
    std::fprintf(stderr, "write_animations: cannot read %s\n", argv[2]);
    return 1;
  }
  bool ok = WriteFile(dir + "/startup", flicrun::encode::SelfPlaying(player, SmallAnimation(0, 1)));
  for (const std::string& name : BenchAnimationNames()) {
    BenchAnimation a = MakeBenchAnimation(name);
    if (!a.real_card) continue;
    ok = WriteFile(dir + "/" + name, flicrun::encode::SelfPlaying(player, a.flic)) && ok;
    std::printf("%s %zu\n", name.c_str(), a.flic.size());
  }
  // flicpack thumbnail's longest case: 320 x 200, 400 frames, the first black, so that it
  // plays a third of the way in (a square moving over a background). A plain flic.
  {
    flicrun::encode::PictureSequence s;
    s.width = 320;
    s.height = 200;
    flicrun::encode::Palette palette = HueRamps();
    palette[0] = palette[1] = palette[2] = 0;
    s.palettes = {palette};
    for (uint32_t i = 0; i < 400; ++i) {
      std::vector<uint8_t> picture(size_t(320) * 200, i == 0 ? 0 : 40);
      for (uint32_t y = 0; i > 0 && y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) picture[(y + i % 168) * 320 + x + (i * 3) % 288] = 200;
      s.pictures.push_back(std::move(picture));
    }
    std::ofstream out(dir + "/thumbnail.flc", std::ios::binary);
    std::vector<uint8_t> flic = flicrun::encode::Write(flicrun::encode::AnimationFromPictures(s));
    out.write(reinterpret_cast<const char*>(flic.data()), std::streamsize(flic.size()));
    ok = bool(out) && ok;
  }
  std::ofstream dense(dir + "/dense.txt");
  for (const std::string& name : DenseAnimationNames()) {
    const DenseAnimation d = MakeDenseAnimation(name);
    if (!d.animation.real_card) continue;
    ok = WriteFile(dir + "/" + name, flicrun::encode::SelfPlaying(player, d.animation.flic)) && ok;
    dense << name << "\n";
  }
  dense.close();
  return ok && dense ? 0 : 1;
}
