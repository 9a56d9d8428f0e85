// A read-only file over bytes in memory: the program file of flicpack's exports, of the
// fuzz targets, the benchmarks and the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dos.h"

namespace flicrun {

class MemoryFile : public DosFile {
 public:
  // `bytes` must outlive the file.
  explicit MemoryFile(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint16_t Length(uint32_t& length) override;
  uint16_t Position(uint32_t& position) override;
  uint16_t Seek(uint32_t position) override;
  uint16_t Read(uint8_t* dest, uint32_t count, uint32_t& got) override;
  bool ReadInPlace(uint32_t count, const uint8_t*& where) override;

 private:
  const std::vector<uint8_t>& bytes_;
  uint32_t pos_ = 0;
};

}  // namespace flicrun
