/*
 * Runs the whole player inside the test process against a program file held in memory. File access
 * goes through a wrapper that tallies into MemoryDos, whose virtual clock the console also moves.
 * The console's keyboard poll drives the script: each new poll advances time, takes the snapshot
 * and delivers keys or the break. Attach has to come before RunPlayer, which opens what it stored.
 */
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/memory_file.h"
#include "startup/entry.h"

namespace flicrun::testing {
namespace {

// The program file, counting what the player does with it.
class CountingFile : public MemoryFile {
 public:
  explicit CountingFile(MemoryDos& dos) : MemoryFile(dos.file), dos_(dos) {}
  uint16_t Seek(uint32_t position) override {
    ++dos_.seeks;
    if (dos_.seek_error) return dos_.seek_error;
    return MemoryFile::Seek(position);
  }
  uint16_t Read(uint8_t* dest, uint32_t count, uint32_t& got) override {
    ++dos_.reads;
    uint16_t error = MemoryFile::Read(dest, count, got);
    dos_.bytes_read += got;
    return error;
  }
  bool ReadInPlace(uint32_t count, const uint8_t*& where) override {
    // A refused loan is not counted, so a caller that falls back to Read is tallied once.
    if (!dos_.lend || !MemoryFile::ReadInPlace(count, where)) return false;
    ++dos_.reads;
    dos_.bytes_read += count;
    return true;
  }

 private:
  MemoryDos& dos_;
};

}  // namespace

std::unique_ptr<DosFile> MemoryDos::OpenRead(const std::string& p, uint16_t& error) {
  ++opens;
  opened_path = p;
  if (open_error) {
    error = open_error;
    return nullptr;
  }
  error = 0;
  return std::make_unique<CountingFile>(*this);
}

bool ScriptConsole::KeyPressed() {
  // Draining the keys belongs to one poll: with two queued at poll 0 and each read, the answers
  // are true, true, false, and the next call starts poll 1.
  if (last_poll_false_) {
    // A new keyboard poll: the frame before it has been decoded.
    dos_.Advance(ms_per_frame);
    poll_times.push_back(dos_.clock_ms);
    if (capture) frames.push_back(display_.Snapshot());
    if (polls == break_at_poll) break_ = true;
    auto it = keys_at_poll.find(polls);
    if (it != keys_at_poll.end()) queue_.insert(queue_.end(), it->second.begin(), it->second.end());
    ++polls;
  }
  bool waiting = !queue_.empty();
  last_poll_false_ = !waiting;
  return waiting;
}

uint8_t ScriptConsole::ReadKey() {
  if (queue_.empty()) return 0;
  uint8_t key = queue_.front();
  queue_.erase(queue_.begin());
  return key;
}

void ScriptConsole::Idle(uint32_t milliseconds) {
  ++idle_calls;
  // At least 1 ms passes, or a loop idling for 0 ms until a later time would never end.
  dos_.Advance(std::max<uint32_t>(1, milliseconds));
}

TestPlatform::TestPlatform(VideoCard card)
    : display(std::move(card)), console(dos, display), platform{dos, console, display, arrays, {}} {}

void TestPlatform::Attach(const std::vector<uint8_t>& animation, uint32_t player_size) {
  std::vector<uint8_t> player(player_size, 0x90);
  dos.file = SelfPlayingFile(player, animation);
}

int TestPlatform::RunPlayer(std::vector<std::string> args) {
  dos.args = std::move(args);
  // Only the exit state starts afresh; counters, clock, frames and a pending break carry over to
  // another run.
  platform.exit = ExitState{};
  return RunProgram(platform);
}

std::vector<uint8_t> SelfPlayingFile(const std::vector<uint8_t>& player,
                                     const std::vector<uint8_t>& animation) {
  std::vector<uint8_t> out = player;
  uint32_t offset = uint32_t(player.size());
  out.insert(out.end(), animation.begin(), animation.end());
  // Lowest byte first: offset 1000 (0x3E8) is stored as E8 03 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(offset >> (8 * i)));
  return out;
}

std::vector<Picture> PicturesOf(const std::vector<uint8_t>& animation) {
  TestPlatform emulated;
  emulated.Attach(animation);
  emulated.console.capture = true;
  EXPECT_EQ(emulated.RunPlayer({"/L1"}), 0);
  return emulated.console.frames;
}

}  // namespace flicrun::testing
