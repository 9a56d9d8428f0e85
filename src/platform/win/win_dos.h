// The operating-system services on Windows: the program's own path (GetModuleFileNameW,
// any Unicode name, handed on as UTF-8), the arguments, read-only files with DOS error
// codes (Windows keeps DOS's numbers), and a time of day that follows the performance
// counter from the local time at start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace flicrun {

std::string Utf8FromWide(const wchar_t* text);
std::wstring WideFromUtf8(const std::string& text);

class WinDos : public Dos {
 public:
  // `arguments`: the command line without the program name.
  explicit WinDos(std::vector<std::string> arguments);

  std::string ProgramPath() override;
  std::vector<std::string> Arguments() override { return arguments_; }
  std::unique_ptr<DosFile> OpenRead(const std::string& path, uint16_t& error) override;
  uint32_t MillisecondsSinceMidnight() override;
  const uint8_t* CountryCaseMap() override { return CodePage437CaseMap(); }

  // The DOS code for a failed open's GetLastError.
  static uint16_t DosErrorOf(uint32_t windows_error);

 private:
  std::vector<std::string> arguments_;
  uint64_t anchor_ms_of_day_ = 0;
  uint64_t anchor_micros_ = 0;
};

}  // namespace flicrun
