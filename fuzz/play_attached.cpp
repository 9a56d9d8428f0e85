/*
 * Runs the whole program on an animation attached to the player, with a platform built afresh for
 * each call, and gathers how it ended.
 */
#include "memory_platform.h"
#include "startup/entry.h"

namespace flicrun::robust {

PlayResult PlayAttached(const uint8_t* animation, size_t size, const VideoCard& card,
                        const std::vector<std::string>& args) {
  MemoryDos dos;
  dos.file = AttachToPlayer(animation, size);
  dos.args = args;
  NoWaitConsole console(dos);
  PcDisplay display(card);
  HeapArrays arrays;
  Platform platform{dos, console, display, arrays, {}};

  // Everything but the exit code is read after RunProgram returns, so it shows the state the
  // program left.
  PlayResult result;
  result.exit_code = RunProgram(platform);
  result.output = std::move(console.output);
  result.polls = console.polls;
  result.text_mode = display.InTextMode();
  return result;
}

}  // namespace flicrun::robust
