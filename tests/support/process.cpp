/*
 * Runs a program in a forked child and collects how it ended and what it printed, beside small
 * helpers that read, write and list files. The child's output goes through two files in the
 * scratch folder, not pipes. The parent reads them back with the shared block reader once the
 * child has ended.
 */
#include "support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace flicrun::testing {

namespace {

// Read in blocks, not through stream iterators: the test programs are built without
// optimisation under the sanitizers, where a character at a time takes a tenth of a second
// for a player binary of a few megabytes.
template <typename Bytes>
Bytes ReadInBlocks(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes out;
  constexpr size_t kBlock = 1 << 16;
  size_t used = 0;
  // A short read sets the fail state and ends the loop, yet gcount still counts its bytes: 70000
  // bytes arrive as 65536 and 4464, and the buffer of 131072 is then cut to 70000. A file that did
  // not open skips the loop and gives an empty result.
  while (in) {
    out.resize(used + kBlock);
    in.read(reinterpret_cast<char*>(out.data()) + used, std::streamsize(kBlock));
    used += size_t(in.gcount());
  }
  out.resize(used);
  return out;
}

}  // namespace

std::string ReadWholeFile(const std::filesystem::path& path) { return ReadInBlocks<std::string>(path); }

std::vector<uint8_t> Load(const std::filesystem::path& path) { return ReadInBlocks<std::vector<uint8_t>>(path); }

void Save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              std::streamsize(bytes.size()));
}

std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

ProcessOutcome RunWithoutDisplay(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& scratch, unsigned alarm_seconds) {
  // The names are fixed, so runs at the same time need separate scratch folders.
  std::filesystem::path out = scratch / ".stdout", err = scratch / ".stderr";
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal to draw on either
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // A pending alarm survives execv, so it still counts against the new program.
    if (alarm_seconds) alarm(alarm_seconds);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; _exit keeps the child from running the parent's exit handlers
    // or flushing its copied buffers.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessOutcome r;
  if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = ReadWholeFile(out);
  r.err = ReadWholeFile(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

}  // namespace flicrun::testing
