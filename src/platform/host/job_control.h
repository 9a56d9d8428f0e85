// Ctrl-Z and `fg` for a front end that changes the terminal (raw modes, the alternate
// screen): the terminal is given back as it was before the program stops, and the front
// end learns that the program has gone on, so that it takes the terminal again and draws
// its picture anew.
//
// One front end at a time catches the stop. What the handler undoes is a record the front
// end writes with the stop signal blocked (BlockStop), so the handler never sees it half
// written; a write the front end makes to the terminal under BlockStop is never cut in two
// by the handler's own.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>

namespace flicrun {

// True when the program was started with the stop signal ignored (by a program that wants
// no stops): Ctrl-Z is then a plain key, and nothing here is installed.
bool StopSignalIgnored();

// From here on, a stop first writes the leaving sequence (SetStopLeave) to `picture_fd`
// while in a picture and sets `modes_fd` back to `saved`; then the program stops as it
// would have. Going on after any stop (SIGSTOP too) is noted for GoneOnSinceStop.
void CatchStops(int modes_fd, int picture_fd, const termios& saved);
// What leaves the picture (null-terminated or not, `length` bytes, kept by pointer: a
// constant of the front end), and whether the terminal shows one now.
void SetStopLeave(bool in_picture, const char* leave, size_t length);
// The actions in place before CatchStops, back again.
void ReleaseStops();

// True once the program has gone on after a stop, until ForgetGoingOn.
bool GoneOnSinceStop();
void ForgetGoingOn();

// The stop signal held off while it lives.
class BlockStop {
 public:
  BlockStop();
  ~BlockStop();
  BlockStop(const BlockStop&) = delete;
  BlockStop& operator=(const BlockStop&) = delete;

 private:
  sigset_t old_;
};

}  // namespace flicrun
