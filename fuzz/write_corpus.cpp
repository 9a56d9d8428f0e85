// Writes the seed corpus: write_corpus [--encode ENCODE_DIR] PLAY_DIR READER_DIR [SAMPLES_DIR...]
// The animations go to PLAY_DIR; READER_DIR gets the reader target's inputs made from them
// and from every file of the sample directories (which are read here, never copied);
// ENCODE_DIR the GIFs and PNGs of the image readers' target.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/hostile.h"
#include "support/image_files.h"
#include "support/seed_corpus.h"

namespace fs = std::filesystem;
using flicrun::robust::Seed;

namespace {

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

bool WriteAll(const fs::path& dir, const std::vector<Seed>& seeds) {
  fs::create_directories(dir);
  for (const Seed& s : seeds) {
    if (!WriteFile(dir / s.name, s.bytes)) {
      std::fprintf(stderr, "write_corpus: cannot write %s\n", (dir / s.name).c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--encode") {
    std::vector<Seed> images;
    for (auto& s : flicrun::testing::ImageSeeds()) images.push_back({s.name, std::move(s.bytes)});
    if (!WriteAll(argv[2], images)) return 1;
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s [--encode ENCODE_DIR] PLAY_DIR READER_DIR [SAMPLES_DIR...]\n", argv[0]);
    return 2;
  }
  std::vector<Seed> reader = flicrun::robust::ReaderSeeds();
  for (int i = 3; i < argc; ++i) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(argv[i], ec)) {
      if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (uint8_t flags : {uint8_t(0), uint8_t(flicrun::robust::kReaderNoCache)}) {
        reader.push_back({"sample-" + entry.path().filename().string() + "-" + std::to_string(flags),
                          flicrun::robust::ReaderInput(bytes, flags)});
      }
    }
  }
  std::vector<Seed> play = flicrun::robust::AnimationSeeds();
  for (Seed& s : flicrun::robust::HostileAnimations(16 << 10)) play.push_back(std::move(s));
  if (!WriteAll(argv[1], play) || !WriteAll(argv[2], reader)) return 1;
  return 0;
}
