// A platform for tests: the player's file in memory, scripted arguments and keys, a
// virtual clock, captured console output, the emulated display, and failures on request.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/host/heap_arrays.h"
#include "platform/pc/pc_display.h"
#include "platform/platform.h"

namespace flicrun::testing {

class MemoryDos : public Dos {
 public:
  std::string path = "/test/PLAYER";
  std::vector<std::string> args;
  std::vector<uint8_t> file;  // the program file: player, animation, trailer
  uint16_t open_error = 0;    // when nonzero, opening fails with this DOS code
  uint16_t seek_error = 0;    // when nonzero, every seek fails with this code
  uint32_t clock_ms = 12u * 3600 * 1000;  // the virtual time of day
  bool lend = true;  // the file lends its blocks in place, as every file in memory does
  // Observed.
  uint32_t opens = 0, reads = 0, seeks = 0;
  uint64_t bytes_read = 0;
  std::string opened_path;

  std::string ProgramPath() override { return path; }
  std::vector<std::string> Arguments() override { return args; }
  std::unique_ptr<DosFile> OpenRead(const std::string& p, uint16_t& error) override;
  uint32_t MillisecondsSinceMidnight() override { return clock_ms; }
  const uint8_t* CountryCaseMap() override { return CodePage437CaseMap(); }
  void Advance(uint32_t ms) { clock_ms = (clock_ms + ms) % 86400000u; }
};

class ScriptConsole : public Console {
 public:
  ScriptConsole(MemoryDos& dos, PcDisplay& display) : dos_(dos), display_(display) {}

  // Keys given at the keyboard poll of a frame (0 = the poll after the first frame
  // played). An extended key is two codes: 0 and its code.
  std::map<uint32_t, std::vector<uint8_t>> keys_at_poll;
  uint32_t break_at_poll = UINT32_MAX;  // the break key is pressed at this poll
  uint32_t ms_per_frame = 0;            // virtual decode time added at every poll
  bool capture = false;                 // snapshot the screen at every poll

  // Observed.
  std::string output;
  uint32_t polls = 0;                // keyboard polls started (one per frame played)
  std::vector<uint32_t> poll_times;  // the clock at each poll
  std::vector<Picture> frames;       // with `capture`
  uint64_t idle_calls = 0;

  void Write(std::string_view text) override { output += text; }
  bool KeyPressed() override;
  uint8_t ReadKey() override;
  bool BreakPending() override { return break_; }
  void Idle(uint32_t milliseconds) override;

 private:
  MemoryDos& dos_;
  PcDisplay& display_;
  std::vector<uint8_t> queue_;
  bool last_poll_false_ = true;
  bool break_ = false;
};

class TestPlatform {
 public:
  explicit TestPlatform(VideoCard card = VideoCard::Standard());

  // The program file: a stand-in player of `player_size` bytes, the animation, and the
  // trailer pointing at the animation.
  void Attach(const std::vector<uint8_t>& animation, uint32_t player_size = 1000);
  // Runs the whole program with these arguments; returns the exit code.
  int RunPlayer(std::vector<std::string> args = {});

  MemoryDos dos;
  PcDisplay display;
  HeapArrays arrays;
  ScriptConsole console;
  Platform platform;
};

// player + animation + 4-byte little-endian offset of the animation.
std::vector<uint8_t> SelfPlayingFile(const std::vector<uint8_t>& player,
                                     const std::vector<uint8_t>& animation);

// The pictures the player shows of an animation in one pass, as the emulated display has
// them: what `flicpack frames` writes, from the same core. A play that fails is a test
// failure.
std::vector<Picture> PicturesOf(const std::vector<uint8_t>& animation);

}  // namespace flicrun::testing
