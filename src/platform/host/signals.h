// The break key and the signals that end the program, for every front end of the player.
//
// Ctrl-C (SIGINT, or the window's Ctrl-C) is the break key: the player sees it at its next
// keyboard poll and ends there with its own clean-up. Should that poll not come within a
// second (a long frame, a long frame delay) or Ctrl-C be pressed again, the program ends
// from here, in the same way as seen from outside: screen given back, "^C", exit code 255.
//
// SIGTERM, SIGHUP, SIGQUIT and SIGPIPE, and the faults of a crash, end the program as they
// always do, but only after the terminal has been given back, so no ending leaves it raw
// or on the alternate screen.
#pragma once

#include <termios.h>

#include <cstddef>

namespace flicrun {

// Installs the handlers; once per process, by the player's main.
void InstallSignalHandlers();

// True once the break key has been pressed. Stays true.
bool BreakKeyPressed();
// The break key as a front end receives it (Ctrl-C in the window).
void PressBreakKey();

// What the handlers must undo before the process ends on a signal: the terminal's modes
// (`saved`, set on `fd`) and a sequence of bytes to write there (leaving the alternate
// screen, showing the cursor). Copied; at most 256 bytes. Pass nullptr to undo nothing.
void SetTerminalRestore(int fd, const termios* saved, const char* bytes, size_t length);
void ClearTerminalRestore();

}  // namespace flicrun
