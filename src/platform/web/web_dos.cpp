#include "platform/web/web_dos.h"

#include <cmath>

#include "platform/memory_file.h"

namespace flicrun {

std::vector<std::string> SplitPageCommandLine(std::string_view command_line) {
  std::vector<std::string> arguments;
  std::string current;
  auto finish = [&] {
    if (!current.empty()) arguments.push_back(std::move(current));
    current.clear();
  };
  for (char c : command_line) {
    if (c == ' ') {
      finish();
      continue;
    }
    if (c == '/') finish();
    current += c;
  }
  finish();
  return arguments;
}

WebDos::WebDos(std::span<const uint8_t> animation, std::vector<std::string> arguments,
               std::function<double()> monotonic_ms, double monotonic_at_start,
               double ms_of_day_at_start)
    : arguments_(std::move(arguments)),
      monotonic_ms_(std::move(monotonic_ms)),
      monotonic_at_start_(monotonic_at_start),
      ms_of_day_at_start_(ms_of_day_at_start) {
  program_.reserve(animation.size() + 4);
  program_.assign(animation.begin(), animation.end());
  // The animation starts the file: the trailer holds offset 0.
  program_.insert(program_.end(), 4, 0);
}

std::unique_ptr<DosFile> WebDos::OpenRead(const std::string& path, uint16_t& error) {
  if (path != kProgramPath) {
    error = kDosFileNotFound;
    return nullptr;
  }
  error = kDosOk;
  return std::make_unique<MemoryFile>(program_);
}

uint32_t WebDos::MillisecondsSinceMidnight() {
  constexpr double kMsPerDay = 86400000;
  double elapsed = monotonic_ms_() - monotonic_at_start_;
  if (!(elapsed > 0)) elapsed = 0;  // also NaN
  double ms = std::fmod(std::floor(ms_of_day_at_start_ + elapsed), kMsPerDay);
  if (!(ms >= 0)) ms = 0;
  return uint32_t(ms);
}

}  // namespace flicrun
