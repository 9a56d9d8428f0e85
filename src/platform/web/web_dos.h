// The operating-system services of the page: the animation the page holds, served from
// memory as the program's own file (with the trailer that points at it), the options of
// the page's address as the command line, and a time of day that follows the page's
// monotonic clock from the moment the page started.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace flicrun {

// The page's command line split into arguments: at blanks, as the player's command line
// is, and before every "/" as well, so that an address can carry "#/S0/L2/T" without
// blanks, which addresses do not keep.
std::vector<std::string> SplitPageCommandLine(std::string_view command_line);

class WebDos : public Dos {
 public:
  // The program file is `animation` followed by a trailer pointing at its first byte.
  // `animation` is read where it lies, and must outlive the services.
  // `monotonic_ms` is the page's clock; `ms_of_day_at_start` the local time of day
  // (milliseconds since midnight) when that clock read `monotonic_at_start`.
  WebDos(std::span<const uint8_t> animation, std::vector<std::string> arguments,
         std::function<double()> monotonic_ms, double monotonic_at_start,
         double ms_of_day_at_start);

  static constexpr const char* kProgramPath = "A:\\FLICRUN.EXE";

  std::string ProgramPath() override { return kProgramPath; }
  std::vector<std::string> Arguments() override { return arguments_; }
  std::unique_ptr<DosFile> OpenRead(const std::string& path, uint16_t& error) override;
  uint32_t MillisecondsSinceMidnight() override;
  const uint8_t* CountryCaseMap() override { return CodePage437CaseMap(); }

 private:
  std::span<const uint8_t> animation_;
  std::vector<std::string> arguments_;
  std::function<double()> monotonic_ms_;
  double monotonic_at_start_;
  double ms_of_day_at_start_;
};

}  // namespace flicrun
