// What the terminal can draw: real pixels through the kitty graphics protocol or sixel, or
// only characters (half blocks). Asked once at start, answered within a short deadline or
// taken as characters only.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/term/term_keys.h"

namespace flicrun {

enum class TermGraphics { kBlocks, kKitty, kSixel };

// The choice FLICRUN_TERM_GRAPHICS forces ("kitty", "sixel" or "blocks"), or none: the
// terminal is asked.
std::optional<TermGraphics> ForcedGraphics(const char* value);

// True when tmux or screen stands between the program and the terminal (TMUX, STY, or a
// TERM of theirs): they pass neither protocol on as the terminal would take it.
bool UnderMultiplexer(const char* term, const char* tmux, const char* sty);

struct TermProbe {
  TermGraphics graphics = TermGraphics::kBlocks;
  bool shared_memory = false;  // kitty pictures may come through shared memory
  int cell_width = 0;          // pixels a cell, 0 when the terminal did not say
  int cell_height = 0;
  int colour_registers = 256;  // sixel colour registers: as the terminal said, else 256
  // The largest sixel picture: as the terminal said, else xterm's own limit.
  int sixel_width = 1000;
  int sixel_height = 1000;
};

// How long the terminal has to answer before it is taken to draw characters only.
inline constexpr uint64_t kProbeDeadlineMicros = 100000;

// Asks the terminal on `out_fd` (its answers read from `in_fd`, which must be in raw mode)
// for the kitty graphics protocol, its sixel colour registers, its device attributes and,
// when the window size report lacks it, its cell size; waits for the attributes, which
// every terminal sends and sends last, at most `deadline_micros`. A kitty terminal is then
// asked, the same way, whether it takes pictures through shared memory, when
// `shared_memory` says it may be on this machine. Answers, and keys pressed meanwhile, go
// through `keys` (set to expect replies, so answers that come late are taken out of the
// input too).
TermProbe ProbeTerminal(int in_fd, int out_fd, KeyDecoder& keys, bool shared_memory,
                        uint64_t deadline_micros = kProbeDeadlineMicros);

// The cell size in pixels from the window size report of `fd`, or 0 x 0.
void CellSizeOf(int fd, int& width, int& height);

}  // namespace flicrun
