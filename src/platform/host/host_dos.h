// The operating-system services on Linux: the program's own path from /proc/self/exe, the
// arguments as the shell passed them, read-only files with DOS error codes, and a time of
// day that moves steadily even when the system clock is set.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace flicrun {

class HostDos : public Dos {
 public:
  // argv[0] is the program name and is not an argument.
  HostDos(int argc, char** argv);

  std::string ProgramPath() override;
  std::vector<std::string> Arguments() override { return arguments_; }
  std::unique_ptr<DosFile> OpenRead(const std::string& path, uint16_t& error) override;
  uint32_t MillisecondsSinceMidnight() override;
  const uint8_t* CountryCaseMap() override { return CodePage437CaseMap(); }

  // The DOS code for an errno value of a failed open.
  static uint16_t DosErrorOf(int error_number);

 private:
  std::vector<std::string> arguments_;
  // The local time of day when the services started, and the monotonic clock then.
  uint64_t anchor_ms_of_day_ = 0;
  timespec anchor_monotonic_{};
};

}  // namespace flicrun
