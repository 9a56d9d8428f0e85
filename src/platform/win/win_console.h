// The Windows front end: the emulated screen in a window drawn with GDI, the keys pressed
// in it, and the player's messages.
//
// The window behaves as the SDL one on Linux: named after the file, made at the largest
// whole multiple of the screen that fits the desktop (320 x 200 at 4:3), shown once at
// that size, rescaled at its shape when resized, maximised or put in full screen (F11,
// Alt+Enter), in the display's own pixels (DPI aware). Closing it is Esc.
//
// Messages go to the console the program was started from, or wherever its standard
// output is redirected. Started with neither (a double click), the text is kept as the
// text screen a PC would show, and when the program ends with text on it the window shows
// that screen until a key is pressed or the window is closed, as the web page does.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/pc/pc_display.h"
#include "platform/pc/text_screen.h"
#include "platform/pc/watched_video.h"
#include "platform/pc/window_shape.h"
#include "platform/win/win_break.h"

namespace flicrun {

// Once per process, before any window: the console's Ctrl-C and Ctrl-Break, and the
// display's own pixels for the window.
void InstallWindowsHandlers();

class WinConsole : public Console, public ModeObserver {
 public:
  WinConsole(const PcDisplay& display, std::wstring title);
  ~WinConsole() override;

  void Write(std::string_view text) override;
  bool KeyPressed() override;
  uint8_t ReadKey() override;
  bool BreakPending() override { return WinBreakPressed(); }
  void Idle(uint32_t milliseconds) override;
  void ModeSet() override { Sync(); }

  // The end of the program: with text for a user who has no console, the window shows it
  // until a key or close.
  void Finish();

  LRESULT Message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  void Sync();
  void OpenWindow(int client_width, int client_height);
  void CloseWindow();
  void ToggleFullScreen();
  void Pump();
  void PresentIfDue();
  void Present(bool whole);
  void Paint(HDC dc);
  void PaintText(HDC dc);
  void Key(WPARAM vk, bool alt, bool repeat);
  RECT PictureRect() const;
  bool EnsurePicture(uint16_t width, uint16_t height);

  const PcDisplay& display_;
  std::wstring title_;
  HANDLE out_ = INVALID_HANDLE_VALUE;  // the console or redirection, or none
  TextScreen text_;
  bool text_written_ = false;  // since the last mode set, with nowhere else to show it
  bool showing_text_ = false;

  HWND window_ = nullptr;
  HDC memory_dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_bitmap_ = nullptr;
  uint8_t* bits_ = nullptr;
  uint16_t bitmap_width_ = 0, bitmap_height_ = 0;
  std::vector<LineBand> bands_;
  bool full_screen_ = false;
  WINDOWPLACEMENT placement_{};  // the window's place before full screen
  LONG_PTR style_ = 0;

  uint32_t seen_serial_ = 0;
  bool dirty_ = false;
  bool redraw_all_ = true;
  uint64_t last_present_ = 0;
  uint64_t present_interval_us_ = 1000000 / 60;
  bool close_sent_ = false;
  bool closed_ = false;
  bool in_poll_ = false;
  std::deque<uint8_t> keys_;
};

}  // namespace flicrun
