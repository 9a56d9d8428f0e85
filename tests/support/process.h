// The real programs run as a test machine has them: no display, no terminal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace flicrun::testing {

struct ProcessOutcome {
  int code = -1;   // the exit code, when the program exited
  int signal = 0;  // the signal that ended it, when one did
  std::string out, err;
};

// Runs `program` with `args` in a session of its own (no controlling terminal), standard
// input from /dev/null, no DISPLAY or WAYLAND_DISPLAY, standard output and error caught in
// files in `scratch` (removed afterwards). With `alarm_seconds`, a program that runs on
// past it is ended by SIGALRM.
ProcessOutcome RunWithoutDisplay(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& scratch, unsigned alarm_seconds = 0);

std::string ReadWholeFile(const std::filesystem::path& path);

// The same as bytes (none when the file cannot be read), and bytes saved as a whole file.
std::vector<uint8_t> Load(const std::filesystem::path& path);
void Save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// The names in a folder, sorted.
std::vector<std::string> Listing(const std::filesystem::path& folder);

}  // namespace flicrun::testing
