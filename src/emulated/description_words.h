// The words the analysis, its advice and its writers say things in: printf-style text, byte
// counts, frame and screen names, the FLC header's dates. Internal to the description of a
// file (analysis.cpp, advice.cpp, info_text.cpp, info_json.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "emulated/analysis.h"

namespace flicpack::words {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "1 byte", "2 bytes".
std::string Bytes(uint64_t n);
// "the 320x200 screen", "this VESA screen", ...
const char* KindName(ScreenKind kind);
// Which frame of the first pass index i is: "frame 3", "frame 9 (the ring frame)".
std::string FrameName(const Analysis& a, size_t i, size_t last);
// Which frames of the first pass the file lacks, in words: "it ends inside frame 0 (2094 of
// its 3602 bytes), and frames 1 to 27 lie past its end".
std::string MissingFrames(const Analysis& a);
// "FLI", "FLC" or "unknown".
const char* TypeName(uint16_t magic);
// The FLC header's dates: seconds since 1970 as the files at hand keep them, else an MS-DOS
// date and time (the date in the high word) as the format's first writers did; "" when the
// value is neither.
std::string FlcDate(uint32_t v);
// The writer a creator or updater serial names, when it is one known; else "".
std::string CreatorName(uint32_t v);

}  // namespace flicpack::words
