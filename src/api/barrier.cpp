/*
 * Keeps the last error message of each thread and moves bytes between files, C++ vectors and
 * malloc memory for the entry points. Failures are thrown, so ReadFile and CopyOut have to run
 * inside Guard.
 */
#include "api/barrier.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace flicrun::api {

std::string& LastError() {
  thread_local std::string last_error;
  return last_error;
}

std::vector<uint8_t> ReadFile(const std::string& path, uint64_t max_size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ApiError(FLICRUN_ERROR_FILE, path + ": " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) throw ApiError(FLICRUN_ERROR_FILE, path + ": cannot be read to its end");
  // The size is compared before the vector is allocated, so an oversized file costs no memory.
  if (uint64_t(size) > max_size)
    throw ApiError(FLICRUN_ERROR_LIMIT, path + ": " + std::to_string(size) + " bytes, more than the limit of " +
                                            std::to_string(max_size));
  in.seekg(0);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size))
    throw ApiError(FLICRUN_ERROR_FILE, path + ": read error");
  return bytes;
}

flicrun_limits DefaultLimits() { return flicrun_limits{4096, 4096, 65535, uint64_t(1) << 30}; }

uint8_t* CopyOut(const std::vector<uint8_t>& bytes) {
  // malloc(0) may return null, which would look like lack of memory; asking for at least 1 byte
  // gives empty data a valid pointer to free.
  auto* out = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes.size(), 1)));
  if (!out) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return out;
}

}  // namespace flicrun::api
