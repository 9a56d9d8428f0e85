#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "run/run.h"

namespace flicrun {

std::string HexWord(uint16_t value);
std::string HexByte(uint8_t value);
std::string HexDump(const uint8_t* bytes, size_t n);

// Writes text and a line end on the console.
void WriteLine(Run& run, std::string_view text);

// Switches to the 80-column colour text mode (clears the screen).
void SetTextMode(Run& run);

void InstallExitReport(Run& run);
void UninstallExitReport(Run& run);  // puts the remembered exit procedure back

// Text mode, "Error: " + text, exit code 0.
[[noreturn]] void FatalError(Run& run, std::string_view text);
// The exit procedure of play: reports a run-time error by class, code, place and message.
void ExitReport(Run& run);
// Registered with the replay cache's array; reports and ends the program.
[[noreturn]] void LargeArrayErrorHandler(Run& run, uint8_t kind, uint16_t code,
                                         std::string_view text);

std::string RunTimeErrorClass(uint16_t code);
std::string RunTimeErrorMessage(uint16_t code);

}  // namespace flicrun
