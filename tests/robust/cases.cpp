#include "cases.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "support/hostile.h"
#include "support/seed_corpus.h"

namespace flicrun::robust {

namespace fs = std::filesystem;

std::vector<Case> SampleCases() {
  std::vector<Case> out;
  const fs::path root = FLICRUN_SAMPLES;
  for (const fs::path& dir : {root, root / "bad"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
      // Read whole, not a character at a time: every test program reads them all as it
      // starts, and under the sanitizers it is built without optimisation.
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes(size_t(entry.file_size()));
      in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
      bytes.resize(size_t(in.gcount()));
      std::string name = (dir == root ? "" : "bad_") + entry.path().stem().string();
      // Of the good samples, hopper has no ring frame: its pass ends at the frame after.
      out.push_back({name, std::move(bytes), name == "2422"});
    }
  }
  return out;
}

std::vector<Case> SeedCases(bool attacks) {
  std::vector<Case> out;
  for (Seed& s : AnimationSeeds()) out.push_back({s.name, std::move(s.bytes), s.plays_through});
  if (attacks) {
    for (Seed& s : HostileAnimations(16 << 10)) out.push_back({s.name, std::move(s.bytes), false});
  }
  return out;
}

std::string TestName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  // Test names may hold only letters, digits and underscores: "flc-320x200" becomes "flc_320x200".
  // The cast keeps negative chars out of isalnum, where they are undefined.
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

}  // namespace flicrun::robust
