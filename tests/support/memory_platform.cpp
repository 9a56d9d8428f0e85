#include "support/memory_platform.h"

#include <algorithm>
#include <cstring>

#include "platform/memory_file.h"

namespace flicrun::robust {
namespace {

// Enough for every message the player has; a hostile file must not make the harness
// itself grow without bound.
constexpr size_t kOutputLimit = 1 << 16;

}  // namespace

std::unique_ptr<DosFile> MemoryDos::OpenRead(const std::string&, uint16_t& error) {
  error = 0;
  return std::make_unique<MemoryFile>(file);
}

void NoWaitConsole::Write(std::string_view text) {
  if (output.size() < kOutputLimit) output.append(text.substr(0, kOutputLimit - output.size()));
}

void NoWaitConsole::Idle(uint32_t milliseconds) {
  dos_.clock_ms = (dos_.clock_ms + std::max<uint32_t>(1, milliseconds)) % 86400000u;
}

VideoCard FineGrainedPaddedCard() {
  VideoCard card = VideoCard::Standard();
  // Without 24-bit modes, true-colour pictures are shown on a 32-bit screen.
  std::erase_if(card.modes, [](const VesaModeEntry& m) { return m.bits == 24; });
  for (VesaModeEntry& mode : card.modes) {
    uint32_t bytes_per_pixel = (mode.bits + 7) / 8;
    mode.granularity_kb = 4;
    // An odd amount of padding, so that lines start at every alignment within a bank.
    mode.bytes_per_line = uint16_t(mode.width * bytes_per_pixel + 100);
  }
  return card;
}

std::vector<uint8_t> AttachToPlayer(const uint8_t* animation, size_t size, uint32_t player_size) {
  std::vector<uint8_t> file(player_size, 0x90);
  file.insert(file.end(), animation, animation + size);
  for (int i = 0; i < 4; ++i) file.push_back(uint8_t(player_size >> (8 * i)));
  return file;
}

}  // namespace flicrun::robust
