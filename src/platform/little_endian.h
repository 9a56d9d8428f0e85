// Multi-byte values of the flic format and of BIOS structures are little-endian; they are
// assembled byte by byte, never read through a cast of an unaligned pointer.
#pragma once

#include <cstdint>

namespace flicrun {

inline uint16_t LoadWord(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t LoadLong(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace flicrun
