// The break key of the Windows player, as the Linux player has it (platform/host/signals.h):
// the console's Ctrl-C and Ctrl-Break, and Ctrl-C in the window.
//
// The player sees the break key at its next keyboard poll and ends there with its own
// clean-up. Should that poll not come within a second (a long frame, a long frame delay)
// or the key be pressed again, the program ends from here, as seen from outside in the
// same way: "^C" where the messages go, and exit code 255.
#pragma once

#include <windows.h>

#include <string_view>

namespace flicrun {

// Once per process: the console's Ctrl-C and Ctrl-Break are the break key.
void InstallBreakHandler();
// True once the break key has been pressed (in the console or the window). Stays true.
bool WinBreakPressed();
// The break key as the window receives it.
void PressBreak();
// Where the "^C" of a break goes: the player's message output, or INVALID_HANDLE_VALUE.
void SetBreakOutput(HANDLE out);

// All of `text` to `out` (a console, a file or a pipe), as far as it takes it.
void WriteAll(HANDLE out, std::string_view text);

}  // namespace flicrun
