// Runs of at most 16 bytes written with no branch on their length: the lengths of the
// runs of a busy picture are as good as random, and a copy by size classes mispredicts
// on every other one. The run is merged into the 16 bytes at its place: one load, one
// blend and one store, its own bytes first and the others stored back as they were.
// Header only, so that the flic reader beside the writer shares it with the decoders.
#pragma once

#include <cstdint>
#include <cstring>

namespace flicrun {

// 16 bytes held in a register. Patterns are built in one and stored from it: built in an
// array they would be stored to the stack and loaded back before every run.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint16_t Words16 __attribute__((vector_size(16)));

// The first k bytes (at most 16) of each 16-byte mask set. From a table: building one from
// the length takes several instructions on processors without byte shuffles.
struct HeadMasks {
  alignas(16) uint8_t m[17][16];
  constexpr HeadMasks() : m{} {
    for (int k = 0; k <= 16; ++k)
      for (int i = 0; i < k; ++i) m[k][i] = 0xFF;
  }
};
inline constexpr HeadMasks kHeadMasks;

inline Bytes16 HeadMask(uint32_t k) {
  Bytes16 m;
  std::memcpy(&m, kHeadMasks.m[k], 16);
  return m;
}

// dst's 16 bytes with the first k (at most 16) taken from `run`.
inline void MergeHead(uint8_t* dst, Bytes16 run, uint32_t k) {
  Bytes16 old;
  std::memcpy(&old, dst, 16);
  const Bytes16 m = HeadMask(k);
  const Bytes16 merged = (run & m) | (old & ~m);
  std::memcpy(dst, &merged, 16);
}

}  // namespace flicrun
