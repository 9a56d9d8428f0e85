// A platform that plays a self-playing file held in memory, as fast as the player can:
// no picture, no keys, and a virtual clock that Idle moves on, so a wait costs nothing.
// The fuzz targets, the robustness tests and the work-bound benchmark all play through it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/heap_arrays.h"
#include "platform/pc/pc_display.h"
#include "platform/platform.h"

namespace flicrun::robust {

class MemoryDos : public Dos {
 public:
  std::vector<uint8_t> file;  // the whole program file: player, animation, trailer
  std::vector<std::string> args;
  uint32_t clock_ms = 12u * 3600 * 1000;

  std::string ProgramPath() override { return "/memory/PLAYER"; }
  std::vector<std::string> Arguments() override { return args; }
  std::unique_ptr<DosFile> OpenRead(const std::string& path, uint16_t& error) override;
  uint32_t MillisecondsSinceMidnight() override { return clock_ms; }
  const uint8_t* CountryCaseMap() override { return CodePage437CaseMap(); }
};

// Headless and never waiting. The output is kept (up to a limit) for the tests to read.
class NoWaitConsole : public Console {
 public:
  explicit NoWaitConsole(MemoryDos& dos) : dos_(dos) {}

  std::string output;
  uint32_t polls = 0;  // keyboard polls, one per frame played
  // When not 0, Esc is pressed at this test of the keyboard: play ends after that many
  // frames.
  uint32_t esc_at_poll = 0;

  void Write(std::string_view text) override;
  bool KeyPressed() override {
    ++polls;
    if (polls == esc_at_poll) esc_waiting_ = true;
    return esc_waiting_;
  }
  uint8_t ReadKey() override {
    if (!esc_waiting_) return 0;
    esc_waiting_ = false;
    return 27;
  }
  bool BreakPending() override { return false; }
  void Idle(uint32_t milliseconds) override;

 private:
  MemoryDos& dos_;
  bool esc_waiting_ = false;
};

// Besides the usual card (VideoCard::Standard()), one whose bank window moves in 4 KiB
// steps over lines padded beyond the picture, so that banks change in the middle of pixels
// and lines, and which has no 24-bit modes, so that true colour goes to 32-bit screens.
VideoCard FineGrainedPaddedCard();

struct PlayResult {
  int exit_code = 0;
  std::string output;
  uint32_t polls = 0;
  bool text_mode = false;  // the display ended in text mode
};

// The animation bytes attached to a small stand-in player, played once with these
// arguments (by default one pass without waiting). With max_frames, Esc ends play after
// that many frames if it has not ended before.
PlayResult PlayAttached(const uint8_t* animation, size_t size, const VideoCard& card,
                        const std::vector<std::string>& args = {"/S0", "/L1"},
                        uint32_t max_frames = 0);

// True for the output of every message with which the player ends play early: a bad frame
// header, an unrecognized chunk, no mode for the picture, a refused cache fetch.
bool IsPlayerMessage(const std::string& output);

// player + animation + the 4-byte little-endian offset of the animation.
std::vector<uint8_t> AttachToPlayer(const uint8_t* animation, size_t size,
                                    uint32_t player_size = 64);

}  // namespace flicrun::robust
