#include "platform/platform.h"

#include <cstdio>
#include <string>
#include <utility>

#ifdef _WIN32
extern "C" char __ImageBase;  // start of the program image (PE linkers)
#define FLICRUN_IMAGE_START __ImageBase
#elif defined(__ELF__)
// The start of the image the code is in (GNU linkers and lld): the program's own, or that
// of the library it was linked into, where __executable_start does not exist.
extern "C" char __ehdr_start __attribute__((visibility("hidden")));
#define FLICRUN_IMAGE_START __ehdr_start
#else
extern "C" char __executable_start;  // start of the program image (GNU linkers)
#define FLICRUN_IMAGE_START __executable_start
#endif

namespace flicrun {

ErrorPlace PlaceOf(const void* code_address) {
  auto image = reinterpret_cast<uintptr_t>(&FLICRUN_IMAGE_START);
  auto address = reinterpret_cast<uintptr_t>(code_address);
  uintptr_t offset = address >= image ? address - image : 0;
  return ErrorPlace{uint16_t(offset >> 16), uint16_t(offset & 0xFFFF)};
}

void Platform::Halt(uint16_t code) {
  exit.code = code;
  // The exit procedure may itself install another; run them until none is left.
  while (exit.proc) {
    auto proc = std::exchange(exit.proc, nullptr);
    proc();
  }
  if (exit.error) {
    char line[64];
    std::snprintf(line, sizeof line, "Runtime error %03u at %04X:%04X.\n", unsigned(exit.code),
                  unsigned(exit.place.segment), unsigned(exit.place.offset));
    console.Write(line);
  }
  throw ProgramEnd{exit.code};
}

__attribute__((noinline)) void Platform::RunError(uint16_t code) {
  RunErrorAt(code, PlaceOf(__builtin_return_address(0)));
}

void Platform::RunErrorAt(uint16_t code, ErrorPlace place) {
  exit.error = true;
  exit.place = place;
  Halt(code);
}

}  // namespace flicrun
