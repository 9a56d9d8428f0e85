/*
 * Every open succeeds and serves the in-memory image, whatever path was asked for.
 */
#include "emulated/emulated_pc.h"

#include "platform/memory_file.h"

namespace flicpack {

std::unique_ptr<flicrun::DosFile> ImageDos::OpenRead(const std::string&, uint16_t& error) {
  error = 0;
  return std::make_unique<flicrun::MemoryFile>(image);
}

}  // namespace flicpack
