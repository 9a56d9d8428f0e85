// Comparing one pixel or unit with another in the coders' inner loops: the short sizes are
// spelt out so they stay a few compares instead of a call.
#pragma once

#include <cstdint>
#include <cstring>

namespace flicrun::encode {

inline bool SameBytes(const uint8_t* a, const uint8_t* b, int n) {
  switch (n) {
    case 1: return a[0] == b[0];
    case 2: return a[0] == b[0] && a[1] == b[1];
    case 3: return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    default: return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
  }
}

}  // namespace flicrun::encode
