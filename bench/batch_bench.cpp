// flicpack over a whole folder: 200 small flics exported to GIFs in one command, on one
// process and on one a core (jobs 0). Files a second, from the command's start to its end.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"

namespace {

namespace fs = std::filesystem;
namespace enc = flicrun::encode;

constexpr int kFiles = 200;

// 200 flics of 64x48, 8 pictures each, every one its own: a game folder of sprites.
struct Folder {
  Folder() {
    char d[] = "/tmp/batch-bench-XXXXXX";
    if (!mkdtemp(d)) return;
    path = d;
    fs::create_directories(path + "/in");
    for (int f = 0; f < kFiles; ++f) {
      enc::PictureSequence seq;
      seq.width = 64;
      seq.height = 48;
      seq.depth = 8;
      seq.speed = 70;
      for (int p = 0; p < 8; ++p) {
        std::vector<uint8_t> px(64 * 48);
        for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i % 64 + (i / 64) * 3 + size_t(p) * 5 + size_t(f)) % 64);
        seq.pictures.push_back(std::move(px));
      }
      enc::Palette palette{};
      for (int c = 0; c < 256; ++c) palette[c * 3] = palette[c * 3 + 1] = palette[c * 3 + 2] = uint8_t(c);
      seq.palettes.push_back(palette);
      std::vector<uint8_t> bytes = enc::Write(enc::AnimationFromPictures(seq));
      char name[32];
      std::snprintf(name, sizeof name, "/in/S%03d.FLC", f);
      FILE* out = std::fopen((path + name).c_str(), "wb");
      if (!out) return;
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
  }
  ~Folder() {
    if (!path.empty()) fs::remove_all(path);
  }
  std::string path;
};

int Run(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    freopen("/dev/null", "w", stderr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void BM_FolderToGifs(benchmark::State& state) {
  static const Folder folder;
  const std::string jobs = std::to_string(state.range(0));
  std::vector<std::string> args = {FLICPACK_EXE, "gif", folder.path + "/in", "-o", folder.path + "/out"};
  if (state.range(0) > 0) args.insert(args.end(), {"-j", jobs});
  for (auto _ : state) {
    if (Run(args) != 0) state.SkipWithError("flicpack gif failed");
  }
  state.counters["files_per_second"] = benchmark::Counter(double(kFiles), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["processes"] = double(state.range(0) > 0 ? state.range(0) : long(sysconf(_SC_NPROCESSORS_ONLN)));
}
// jobs 1, and 0: flicpack's default, one a core.
BENCHMARK(BM_FolderToGifs)->ArgName("jobs")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
