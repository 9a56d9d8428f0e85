/*
 * Serves a byte vector as a file through one position that both kinds of read advance.
 */
#include "platform/memory_file.h"

#include <algorithm>
#include <cstring>

namespace flicrun {

uint16_t MemoryFile::Length(uint32_t& length) {
  length = uint32_t(bytes_.size());
  return kDosOk;
}

uint16_t MemoryFile::Position(uint32_t& position) {
  position = pos_;
  return kDosOk;
}

uint16_t MemoryFile::Seek(uint32_t position) {
  pos_ = position;
  return kDosOk;
}

uint16_t MemoryFile::Read(uint8_t* dest, uint32_t count, uint32_t& got) {
  uint64_t size = bytes_.size();
  // Seek accepts positions past the end, where size - pos_ would wrap; 5 bytes asked at 8 of 10
  // give 2.
  got = pos_ >= size ? 0 : uint32_t(std::min<uint64_t>(count, size - pos_));
  if (got) std::memcpy(dest, bytes_.data() + pos_, got);
  pos_ += got;
  return kDosOk;
}

bool MemoryFile::ReadInPlace(uint32_t count, const uint8_t*& where) {
  // Summed in 64 bits so it cannot wrap; a short run moves nothing.
  if (uint64_t(pos_) + count > bytes_.size()) return false;
  where = bytes_.data() + pos_;
  pos_ += count;
  return true;
}

}  // namespace flicrun
