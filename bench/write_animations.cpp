// Writes the benchmark animations as self-playing files on the given player program, for
// the measurements of whole processes: DIR/NAME for every animation the player's own card
// plays, and DIR/startup, one 320 x 200 picture and its ring frame. The dense animations
// the player's card plays go there too, named in DIR/dense.txt.
//   write_animations DIR PLAYER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_animations.h"
#include "dense_animations.h"
#include "encode/flic_writer.h"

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
