// zlib, when the system has it, loaded at run time as SDL2 is: the player links nothing
// but the C library, and plays (with larger pictures) where there is no zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace flicrun {

class Zlib {
 public:
  // The library, loaded on the first call; nullptr when it cannot be.
  static const Zlib* Get();
  // Appends `size` bytes at `data`, compressed in the zlib format, to `out`; false (and
  // `out` as it was) when compression fails.
  bool Compress(const uint8_t* data, size_t size, std::string& out) const;

 private:
  using CompressFn = int (*)(uint8_t*, unsigned long*, const uint8_t*, unsigned long, int);
  using BoundFn = unsigned long (*)(unsigned long);
  CompressFn compress2_ = nullptr;
  BoundFn compress_bound_ = nullptr;
};

}  // namespace flicrun
