#include "startup/entry.h"

#include <new>

#include "player/play.h"
#include "startup/options.h"
#include "run/run.h"

namespace flicrun {
namespace {

constexpr uint16_t kHeapOverflow = 203;

}  // namespace

int RunProgram(Platform& platform) {
  try {
    // The providers handed in are the services already brought up: the console (in text
    // mode), the country case map, a heap that answers a failed request with nothing, and
    // the large-array unit. What is left is the main sequence.
    Run run(platform);
    // A message path before play puts back what was installed before us, not nothing.
    run.saved_exit_proc = platform.exit.proc;
    ReadOptions(run);
    // Cleared, so that a line the decoders leave partly unproduced shows the same bytes
    // on every run.
    run.LineBuffer.reset(new (std::nothrow) uint8_t[kLineBufferSize]());
    if (!run.LineBuffer) platform.RunError(kHeapOverflow);
    run.PaletteBuffer.reset(new (std::nothrow) uint8_t[kPaletteBufferSize]);
    if (!run.PaletteBuffer) platform.RunError(kHeapOverflow);
    Play(run);
    run.PaletteBuffer.reset();
    run.LineBuffer.reset();
    platform.Halt(0);
  } catch (const ProgramEnd& end) {
    return end.code;
  }
}

}  // namespace flicrun
