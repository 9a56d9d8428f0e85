// The services a run is given, and the end of the program.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/large_array.h"
#include "platform/video_bios.h"

namespace flicrun {

// Thrown by Platform::Halt only; caught by the program entry, the tools and the tests.
struct ProgramEnd {
  int code;
};

// Where a run-time error happened: a segment and an offset counted from the program image.
struct ErrorPlace {
  uint16_t segment = 0;
  uint16_t offset = 0;
};

// The exit hook and what it can see when the program ends.
struct ExitState {
  std::function<void()> proc;  // the one installed exit procedure, or empty
  uint16_t code = 0;           // the exit code
  bool error = false;          // true when the end is a run-time error
  ErrorPlace place;            // the error's place, when `error`
};

struct Platform {
  Dos& dos;
  Console& console;
  VideoBios& video;
  LargeArrayUnit& arrays;
  ExitState exit;

  // Ends the program: runs the installed exit procedure (which may change the code and
  // clear the error), writes the plain run-time error line if an error is still pending,
  // then throws ProgramEnd with the exit code.
  [[noreturn]] void Halt(uint16_t code);
  // A run-time error at the caller's place in the program image.
  [[noreturn]] void RunError(uint16_t code);
  [[noreturn]] void RunErrorAt(uint16_t code, ErrorPlace place);
};

// The place of a code address, as a run-time error reports it: the offset of the address
// in the program image, split into a 64 KiB segment number and an offset within it.
ErrorPlace PlaceOf(const void* code_address);

}  // namespace flicrun
