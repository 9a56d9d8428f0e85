// The work bound on flicpack's paths: CPU seconds of each command, as users run it, over a
// 1 MiB flic of the cheapest frames there are: a 1024x768 FLC whose 65,535 frames after the
// first are empty (16 bytes each). The player shows every one, so every path meets each
// of them, and a frame that changes nothing has to cost next to nothing on every one of
// them: at most 2 s of CPU a command.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flic/chunks.h"

namespace {

namespace fs = std::filesystem;
namespace enc = flicrun::encode;

// A scratch folder, removed when the benchmark ends.
struct Scratch {
  Scratch() {
    char d[] = "/tmp/empty-frames-bench-XXXXXX";
    if (mkdtemp(d)) path = d;
  }
  ~Scratch() {
    if (!path.empty()) fs::remove_all(path);
  }
  fs::path path;
};

const Scratch& Dir() {
  static const Scratch dir;
  return dir;
}

// The flic, written once: a picture in byte runs, 65,534 empty frames, an empty ring frame.
const std::string& Input() {
  static const std::string path = [] {
    enc::Animation a;
    a.width = 1024;
    a.height = 768;
    a.speed = 40;
    std::vector<uint8_t> pixels(size_t(a.width) * a.height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i % 1024) / 64 + (i / 1024) / 48 * 16);
    a.frames.push_back({enc::kFrameMagic, {enc::EncodeByteRun(pixels, a.width, a.height)}});
    a.frames.resize(65536);
    std::vector<uint8_t> bytes = enc::Write(a);
    std::string p = (Dir().path / "empty.flc").string();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }();
  return path;
}

// Runs flicpack with `args` (INPUT and OUTPUT replaced) with no display and no terminal;
// the CPU seconds it used, user and system, or -1 when it failed.
double Run(const std::vector<std::string>& args, const std::string& output) {
  std::vector<std::string> full{FLICPACK_EXE};
  for (const std::string& a : args) full.push_back(a == "INPUT" ? Input() : a == "OUTPUT" ? output : a);
  fs::remove_all(output);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("TERM", "dumb", 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (std::string& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Command(benchmark::State& state, std::vector<std::string> args, std::string output) {
  const std::string out = (Dir().path / output).string();
  for (auto _ : state) {
    const double cpu = Run(args, out);
    if (cpu < 0) {
      state.SkipWithError("flicpack failed");
      return;
    }
    state.SetIterationTime(cpu);
  }
  state.counters["input_KiB"] = double(fs::file_size(Input())) / 1024;
}

#define EMPTY_FRAMES(name, output, ...)                                                   \
  BENCHMARK_CAPTURE(Command, name, std::vector<std::string>{__VA_ARGS__}, output)          \
      ->UseManualTime()                                                                   \
      ->Unit(benchmark::kMillisecond)

EMPTY_FRAMES(info, "-", "info", "INPUT");
EMPTY_FRAMES(encode, "out.flc", "encode", "INPUT", "-o", "OUTPUT");
EMPTY_FRAMES(encode_fit, "fit.flc", "encode", "--fit", "640x480", "INPUT", "-o", "OUTPUT");
EMPTY_FRAMES(make, "out", "make", "INPUT", "-o", "OUTPUT");
EMPTY_FRAMES(play, "-", "play", "INPUT", "--", "/S0", "/L1");
EMPTY_FRAMES(gif, "out.gif", "gif", "INPUT", "-o", "OUTPUT");
EMPTY_FRAMES(gif_as_written, "written.gif", "gif", "--as-written", "INPUT", "-o", "OUTPUT");
EMPTY_FRAMES(export_apng, "out.apng", "export", "INPUT", "-o", "OUTPUT");
EMPTY_FRAMES(export_webp, "out.webp", "export", "INPUT", "-o", "OUTPUT");
EMPTY_FRAMES(export_mkv, "out.mkv", "export", "INPUT", "-o", "OUTPUT");
EMPTY_FRAMES(export_webm, "out.webm", "export", "INPUT", "-o", "OUTPUT");
EMPTY_FRAMES(export_mp4, "out.mp4", "export", "INPUT", "-o", "OUTPUT");
// One PNG file a frame: what the 65,536 files cost the file system is most of it.
EMPTY_FRAMES(frames, "frames", "frames", "INPUT", "-o", "OUTPUT");

}  // namespace
