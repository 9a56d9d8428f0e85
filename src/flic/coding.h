// Small pieces the frame coder and the chunk encoders share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "flic/chunks.h"

namespace flicrun::encode {

// The player takes line words below -1000 for something else than a skip on VESA screens,
// so longer skips are split.
constexpr int kLongestLineSkip = 1000;

// Compares one pixel or unit with another in the coders' inner loops: the short sizes are
// spelt out so they stay a few compares instead of a call.
inline bool SameBytes(const uint8_t* a, const uint8_t* b, int n) {
  switch (n) {
    case 1: return a[0] == b[0];
    case 2: return a[0] == b[0] && a[1] == b[1];
    case 3: return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    default: return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
  }
}

// A delta's line words that skip `lines` unchanged lines.
inline void PutLineSkips(std::vector<uint8_t>& out, int lines) {
  while (lines > 0) {
    const int skip = std::min(lines, kLongestLineSkip);
    PutWord(out, static_cast<uint16_t>(-skip));
    lines -= skip;
  }
}

}  // namespace flicrun::encode
