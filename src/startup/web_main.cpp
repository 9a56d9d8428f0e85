// The web player: the program as the page runs it. The page's front end (page/front.js)
// hands in the animation and its command line, and calls flicrun_web_run once for every
// play; the run is suspended whenever the console gives the browser control, and the page
// sees its end as the resolution of the call.
#include <emscripten.h>

#include <cstdint>
#include <deque>
#include <string>

#include "platform/host/heap_arrays.h"
#include "platform/pc/pc_display.h"
#include "platform/pc/window_shape.h"
#include "platform/platform.h"
#include "platform/web/web_console.h"
#include "platform/web/web_dos.h"
#include "startup/entry.h"

// The front end's side of the console, in JavaScript (Module.flicrunPage).
EM_JS(double, flicrun_page_now, (), { return Module.flicrunPage.now(); });
#ifndef FLICRUN_WEB_NEVER_YIELDS
EM_JS(void, flicrun_page_sleep, (uint32_t ms), {
  return Asyncify.handleSleep(function(wake) { Module.flicrunPage.sleep(ms, wake); });
});
#else
// Waits by reading the clock, as the player on DOS did: only for measuring.
static void flicrun_page_sleep(uint32_t) {}
#endif
// With the picture, the lines it is shown at (its shape: 320 x 200 at 4:3), which the
// page scales the canvas to.
EM_JS(void, flicrun_page_picture, (const uint8_t* rgba, int width, int height, int shape_height), {
  Module.flicrunPage.showPicture(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height,
                                 shape_height);
});
EM_JS(void, flicrun_page_text, (const uint8_t* cells, int row, int column), {
  Module.flicrunPage.showText(HEAPU8.subarray(cells, cells + 80 * 25), row, column);
});

// Run-time errors are placed relative to the start of the program image; here that is the
// start of linear memory, and the places are those of the WebAssembly code.
extern "C" {
char __executable_start = 0;
}

namespace flicrun {
namespace {

// The keys pressed on the page and not yet read: the front end hands them in while the
// run is suspended, so that the poll after every frame costs no call out to the page.
std::deque<uint8_t> g_keys;

class ScriptPage : public WebPage {
 public:
  double Now() override { return last_now_ = flicrun_page_now(); }
  double LastNow() override { return last_now_; }
  void Sleep(uint32_t milliseconds) override { flicrun_page_sleep(milliseconds); }
  void ShowPicture(const uint8_t* rgba, uint16_t width, uint16_t height) override {
    flicrun_page_picture(rgba, width, height, ShapeHeight(width, height));
  }
  void ShowText(const TextScreen& screen) override {
    flicrun_page_text(screen.Cells(), screen.CursorRow(), screen.CursorColumn());
  }
  bool KeyWaiting() override { return !g_keys.empty(); }
  uint8_t ReadKey() override {
    if (g_keys.empty()) return 0;
    uint8_t key = g_keys.front();
    g_keys.pop_front();
    return key;
  }

 private:
  double last_now_ = 0;
};

}  // namespace
}  // namespace flicrun

extern "C" {

// A key pressed on the page as the keyboard gives it: one character, or for an extended
// key 0 and its code (`second`, else negative).
EMSCRIPTEN_KEEPALIVE void flicrun_web_key(int first, int second) {
  // As a keyboard buffer does, it holds only so many; a key goes in whole or not at all.
  if (flicrun::g_keys.size() + 2 > 64) return;
  flicrun::g_keys.push_back(uint8_t(first));
  if (second >= 0) flicrun::g_keys.push_back(uint8_t(second));
}

// One play of the animation with the given command line (code page 437 bytes); returns
// the program's exit code. `monotonic_at_start` and `ms_of_day_at_start` are one reading
// of the page's clock and of the local time of day, taken together.
EMSCRIPTEN_KEEPALIVE int flicrun_web_run(const uint8_t* animation, uint32_t animation_size,
                                         const char* command_line, uint32_t command_length,
                                         double monotonic_at_start, double ms_of_day_at_start) {
  using namespace flicrun;
  g_keys.clear();
  ScriptPage page;
  WebDos dos(std::span<const uint8_t>(animation, animation_size),
             SplitPageCommandLine(std::string_view(command_line, command_length)),
             [&page] { return page.Now(); }, monotonic_at_start, ms_of_day_at_start);
  PcDisplay display(VideoCard::Standard());
  HeapArrays arrays;
  WebConsole console(display, page);
  WatchedVideo video(display, &console);
  Platform platform{dos, console, video, arrays, {}};
  int code = RunProgram(platform);
  console.Finish();
  return code;
}

}  // extern "C"
