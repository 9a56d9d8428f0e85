// The page as the player's console: the emulated screen drawn on the page's canvas, the
// keys pressed on the page, the text screen shown when play ends.
//
// The player's frame loop blocks; a page must not. The loop is suspended (Asyncify) in the
// page's Sleep: while the player waits out a frame delay, for the time asked; and, when it
// plays without waiting, for a moment at most once a display refresh, so the browser can
// show the picture and deliver keys. Nothing spins.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/console.h"
#include "platform/pc/pc_display.h"
#include "platform/pc/text_screen.h"
#include "platform/pc/watched_video.h"

namespace flicrun {

// What the page's front end does for the console; the emscripten build provides it in
// JavaScript.
class WebPage {
 public:
  virtual ~WebPage() = default;
  // The page's monotonic clock, in milliseconds.
  virtual double Now() = 0;
  // Its last reading, by anyone (the player reads it after every frame): what the poll
  // after each frame goes by, so that a frame costs no extra call out to the page.
  virtual double LastNow() { return Now(); }
  // Hands control to the browser for `milliseconds` (0: to let it run what is pending);
  // returns when that time has passed.
  virtual void Sleep(uint32_t milliseconds) = 0;
  // Puts a picture of width x height pixels, 4 bytes each (R, G, B, 255), on the canvas,
  // which takes that size, and shows the canvas.
  virtual void ShowPicture(const uint8_t* rgba, uint16_t width, uint16_t height) = 0;
  // Shows the text screen in place of the canvas.
  virtual void ShowText(const TextScreen& screen) = 0;
  virtual bool KeyWaiting() = 0;
  virtual uint8_t ReadKey() = 0;
};

class WebConsole : public Console, public ModeObserver {
 public:
  // Pictures are shown at most once in this many milliseconds (a display refresh); the
  // browser gets control at least as often.
  static constexpr double kRefreshMs = 1000.0 / 60;

  WebConsole(const PcDisplay& display, WebPage& page);

  void Write(std::string_view text) override;
  bool KeyPressed() override;
  uint8_t ReadKey() override { return page_.ReadKey(); }
  bool BreakPending() override { return false; }  // a page has no break key
  void Idle(uint32_t milliseconds) override;
  void ModeSet() override;

  // The end of the program: the text screen as the player left it.
  void Finish();
  const TextScreen& Text() const { return text_; }
  uint32_t PicturesShown() const { return pictures_shown_; }

 private:
  void Present();

  const PcDisplay& display_;
  WebPage& page_;
  TextScreen text_;
  std::vector<uint32_t> pixels_;
  bool dirty_ = false;    // the screen has changed since it was last shown
  bool in_poll_ = false;  // a key of this poll is still waiting to be read
  bool have_presented_ = false;
  double last_present_ = 0;
  double last_yield_ = 0;
  uint32_t pictures_shown_ = 0;
};

}  // namespace flicrun
