#include "support/memory_platform.h"
#include "startup/entry.h"

namespace flicrun::robust {

PlayResult PlayAttached(const uint8_t* animation, size_t size, const VideoCard& card,
                        const std::vector<std::string>& args, uint32_t max_frames) {
  MemoryDos dos;
  dos.file = AttachToPlayer(animation, size);
  dos.args = args;
  NoWaitConsole console(dos);
  console.esc_at_poll = max_frames;
  PcDisplay display(card);
  HeapArrays arrays;
  Platform platform{dos, console, display, arrays, {}};

  PlayResult result;
  result.exit_code = RunProgram(platform);
  result.output = std::move(console.output);
  result.polls = console.polls;
  result.text_mode = display.InTextMode();
  return result;
}

bool IsPlayerMessage(const std::string& output) {
  static const char* const kStarts[] = {
      "ERROR: Magic Number for frame ",  // a bad frame header
      "ERROR: 1 Unrecognized chunk type, ", "ERROR: 2 Unrecognized chunk type, ",
      "Unrecognized chunk type, ", "4 Unrecognized chunk type, ",
      "Error: ",                   // FatalError: the mode could not be set
      "Can't ",                    // no mode for the picture
      "Whoops, OPLARRAY error ",  // a refused cache fetch
  };
  // The large-array report ends with a beep after its last line.
  std::string text = output;
  if (!text.empty() && text.back() == '\a') text.pop_back();
  if (text.empty() || text.back() != '\n') return false;
  for (const char* start : kStarts) {
    if (output.rfind(start, 0) == 0) return true;
  }
  return false;
}

}  // namespace flicrun::robust
