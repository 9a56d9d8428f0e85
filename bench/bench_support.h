// What the player benchmarks share: the program file in memory, a console that notes the
// moment of every frame, and small statistics.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/memory_file.h"

namespace flicrun::bench {

inline uint64_t NowNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// The program file (a stand-in player, the animation, the trailer) in memory. The clock is
// the host's when `clock` is given, else it stands still (plays with /S0 never wait).
class ImageDos : public Dos {
 public:
  explicit ImageDos(std::vector<uint8_t> image, Dos* clock = nullptr)
      : image_(std::move(image)), clock_(clock) {}
  std::string ProgramPath() override { return "/bench/PLAYER"; }
  std::vector<std::string> Arguments() override { return args; }
  std::unique_ptr<DosFile> OpenRead(const std::string&, uint16_t& error) override {
    error = kDosOk;
    return std::make_unique<MemoryFile>(image_);
  }
  uint32_t MillisecondsSinceMidnight() override {
    return clock_ ? clock_->MillisecondsSinceMidnight() : 12u * 3600 * 1000;
  }
  const uint8_t* CountryCaseMap() override { return CodePage437CaseMap(); }
  const std::vector<uint8_t>& Image() const { return image_; }

  std::vector<std::string> args;

 private:
  std::vector<uint8_t> image_;
  Dos* clock_;
};

// No program file, no clock, no console: for benchmarks that drive the reader or the
// decoders on a run directly.
class NoDos : public Dos {
 public:
  std::string ProgramPath() override { return {}; }
  std::vector<std::string> Arguments() override { return {}; }
  std::unique_ptr<DosFile> OpenRead(const std::string&, uint16_t& error) override {
    error = kDosFileNotFound;
    return nullptr;
  }
  uint32_t MillisecondsSinceMidnight() override { return 0; }
  const uint8_t* CountryCaseMap() override { return CodePage437CaseMap(); }
};

class NoConsole : public Console {
 public:
  void Write(std::string_view) override {}
  bool KeyPressed() override { return false; }
  uint8_t ReadKey() override { return 0; }
  bool BreakPending() override { return false; }
  void Idle(uint32_t) override {}
};

// No picture and no keys: notes the moment of every keyboard poll (one after each frame)
// and hands it to `on_poll`, when set.
class PollConsole : public Console {
 public:
  void Write(std::string_view) override {}
  bool KeyPressed() override {
    polls.push_back(NowNs());
    if (on_poll) on_poll(uint32_t(polls.size() - 1));
    return false;
  }
  uint8_t ReadKey() override { return 0; }
  bool BreakPending() override { return false; }
  void Idle(uint32_t) override {}

  std::vector<uint64_t> polls;
  std::function<void(uint32_t)> on_poll;
};

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace flicrun::bench
