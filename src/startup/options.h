#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "run/run.h"

namespace flicrun {

// A number as the options take it: optional leading blanks, an optional sign, then decimal
// digits or "$" and hexadecimal digits, nothing after them, within the signed 32-bit range.
bool ParseNumber(std::string_view text, int32_t& value);

// Scans the command line into run.options. Ends the program on an illegal parameter and
// on a /Z or /B number that does not parse.
void ReadOptions(Run& run);

}  // namespace flicrun
