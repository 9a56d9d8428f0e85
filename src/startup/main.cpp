// The player program: the Linux services, the emulated display, and the front end that
// suits where it was started.
#include <unistd.h>

#include <memory>

#include "platform/headless/headless_console.h"
#include "platform/host/heap_arrays.h"
#include "platform/host/host_dos.h"
#include "platform/host/signals.h"
#include "platform/pc/pc_display.h"
#include "platform/pc/watched_video.h"
#include "platform/platform.h"
#include "platform/sdl/sdl_console.h"
#include "platform/term/term_console.h"
#include "startup/entry.h"

namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A window where one can be opened, else the terminal the program was started from, else
// nothing to see. Where the program was started decides; it takes no option for this.
std::unique_ptr<flicrun::Console> ChooseConsole(const flicrun::PcDisplay& display,
                                                const std::string& title) {
  if (auto window = flicrun::SdlConsole::Open(display, title)) return window;
  if (auto terminal = flicrun::TermConsole::Open(display)) return terminal;
  return std::make_unique<flicrun::HeadlessConsole>();
}

}  // namespace

int main(int argc, char** argv) {
  flicrun::InstallSignalHandlers();
  flicrun::HostDos dos(argc, argv);
  flicrun::PcDisplay display(flicrun::VideoCard::Standard());
  flicrun::HeapArrays arrays;
  std::unique_ptr<flicrun::Console> console = ChooseConsole(display, BaseName(dos.ProgramPath()));
  flicrun::WatchedVideo video(display, dynamic_cast<flicrun::ModeObserver*>(console.get()));
  flicrun::Platform platform{dos, *console, video, arrays, {}};
  int code = 0;
  try {
    code = flicrun::RunProgram(platform);
  } catch (...) {
    console.reset();  // the terminal and the window go back even on a failure of our own
    throw;
  }
  ::alarm(0);  // the break key, if pressed, has been answered
  console.reset();
  return code;
}
