#include "platform/win/win_console.h"

#include <algorithm>
#include <cstring>

#include "platform/win/win_clock.h"

namespace flicrun {
namespace {

constexpr wchar_t kWindowClass[] = L"flicrun";
// The text screen's cells, in window pixels at 96 dots an inch.
constexpr int kCellWidth = 8, kCellHeight = 16;

// The display's own pixels: the picture is scaled by whole multiples of them, not blurred
// by the system's scaling of a program that does not know the display's DPI. The newest
// way first; each is missing on older systems (and some on wine).
void BecomeDpiAware() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set = reinterpret_cast<SetContext>(
          reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
    if (set(HANDLE(-4)))  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
      return;
  }
  using SetAware = BOOL(WINAPI*)();
  if (auto set = reinterpret_cast<SetAware>(
          reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware"))))
    set();
}

UINT DpiOf(HWND window) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using GetDpi = UINT(WINAPI*)(HWND);
  auto get = user32 ? reinterpret_cast<GetDpi>(
                          reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))
                    : nullptr;
  UINT dpi = get && window ? get(window) : 0;
  if (dpi == 0) {
    HDC screen = GetDC(nullptr);
    dpi = UINT(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  return dpi ? dpi : 96;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* console = reinterpret_cast<WinConsole*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (console) return console->Message(window, message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

// Where the player's messages go: the redirection the program was started with, else the
// console of the program that started it, else nowhere (the text screen in the window).
HANDLE MessageOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN) return out;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) return out;
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

void InstallWindowsHandlers() {
  InstallBreakHandler();
  BecomeDpiAware();
}

WinConsole::WinConsole(const PcDisplay& display, std::wstring title)
    : display_(display), title_(std::move(title)) {
  seen_serial_ = display_.ModeSerial();
  out_ = MessageOutput();
  SetBreakOutput(out_);
  HDC screen = GetDC(nullptr);
  if (int hz = GetDeviceCaps(screen, VREFRESH); hz > 1) present_interval_us_ = 1000000 / uint64_t(hz);
  ReleaseDC(nullptr, screen);
}

WinConsole::~WinConsole() {
  CloseWindow();
  SetBreakOutput(INVALID_HANDLE_VALUE);
}

void WinConsole::OpenWindow(int client_width, int client_height) {
  RECT work{0, 0, 800, 600};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const DWORD style = WS_OVERLAPPEDWINDOW;
  RECT frame{0, 0, client_width, client_height};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int w = frame.right - frame.left, h = frame.bottom - frame.top;
  const int x = work.left + std::max(0, int(work.right - work.left - w) / 2);
  const int y = work.top + std::max(0, int(work.bottom - work.top - h) / 2);
  if (window_) {
    if (!full_screen_) SetWindowPos(window_, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    redraw_all_ = true;
    InvalidateRect(window_, nullptr, FALSE);
    return;
  }
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    wc.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));      // the application's
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return;
  // Made at its final size and shown once: the user sees no window move or grow.
  window_ = CreateWindowExW(0, kWindowClass, title_.c_str(), style, x, y, w, h, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
  if (!window_) return;  // no picture then, but play goes on
  ShowWindow(window_, SW_SHOWNORMAL);
  SetForegroundWindow(window_);
  close_sent_ = false;
  redraw_all_ = true;
}

void WinConsole::CloseWindow() {
  if (memory_dc_) {
    SelectObject(memory_dc_, old_bitmap_);
    DeleteDC(memory_dc_);
  }
  if (bitmap_) DeleteObject(bitmap_);
  memory_dc_ = nullptr;
  bitmap_ = nullptr;
  bits_ = nullptr;
  bitmap_width_ = bitmap_height_ = 0;
  if (window_) DestroyWindow(window_);
  window_ = nullptr;
  full_screen_ = false;
  dirty_ = false;
  // Let the window system see the window go now, not at the next poll.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

void WinConsole::Sync() {
  const uint32_t serial = display_.ModeSerial();
  if (serial == seen_serial_) return;
  seen_serial_ = serial;
  text_.Clear();
  text_written_ = false;
  if (display_.InTextMode()) {
    // Without a console the window stays, so that a message after play can be shown in it
    // without a window going and another coming.
    if (out_ != INVALID_HANDLE_VALUE) CloseWindow();
    return;
  }
  RECT work{0, 0, 800, 600};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  const WindowSize size =
      FitWindow(display_.Width(), display_.Height(), (work.right - work.left) - (frame.right - frame.left),
                (work.bottom - work.top) - (frame.bottom - frame.top));
  showing_text_ = false;
  OpenWindow(size.width, size.height);
  dirty_ = true;
}

void WinConsole::Write(std::string_view text) {
  Sync();
  if (out_ != INVALID_HANDLE_VALUE) {
    WriteAll(out_, text);
    return;
  }
  text_.Write(text);
  text_written_ = true;
}

void WinConsole::Key(WPARAM vk, bool alt, bool repeat) {
  const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  if (showing_text_) {
    keys_.push_back(0);  // any key ends the text screen
    return;
  }
  if ((ctrl && vk == 'C') || vk == VK_CANCEL) return PressBreak();
  if (vk == VK_F11 || (alt && vk == VK_RETURN)) {
    if (!repeat) ToggleFullScreen();
    return;
  }
  if (vk == VK_ESCAPE) return keys_.push_back(27);
  if (vk >= '0' && vk <= '9') return keys_.push_back(uint8_t(vk));
  // The keypad gives digits whatever the Num Lock state.
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return keys_.push_back(uint8_t('0' + (vk - VK_NUMPAD0)));
  uint8_t code = 0;
  switch (vk) {
    case VK_UP: code = 72; break;
    case VK_DOWN: code = 80; break;
    case VK_LEFT: code = 75; break;
    case VK_RIGHT: code = 77; break;
    case VK_HOME: code = 71; break;
    case VK_END: code = 79; break;
    case VK_PRIOR: code = 73; break;
    case VK_NEXT: code = 81; break;
    case VK_INSERT: code = 82; break;
    case VK_DELETE: code = 83; break;
    case VK_F12: code = 134; break;
    default:
      if (vk >= VK_F1 && vk <= VK_F10) code = uint8_t(59 + (vk - VK_F1));
  }
  if (code) {
    keys_.push_back(0);
    keys_.push_back(code);
  }
}

void WinConsole::ToggleFullScreen() {
  if (!window_) return;
  if (!full_screen_) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    placement_.length = sizeof placement_;
    if (!GetWindowPlacement(window_, &placement_) ||
        !GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor))
      return;
    style_ = GetWindowLongPtrW(window_, GWL_STYLE);
    SetWindowLongPtrW(window_, GWL_STYLE, style_ & ~LONG_PTR(WS_OVERLAPPEDWINDOW));
    const RECT& m = monitor.rcMonitor;
    SetWindowPos(window_, HWND_TOP, m.left, m.top, m.right - m.left, m.bottom - m.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    full_screen_ = true;
  } else {
    SetWindowLongPtrW(window_, GWL_STYLE, style_);
    SetWindowPlacement(window_, &placement_);
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    full_screen_ = false;
  }
  redraw_all_ = true;
  InvalidateRect(window_, nullptr, FALSE);
}

LRESULT WinConsole::Message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // Closing the window is Esc; the window goes when the program ends.
      if (!close_sent_) keys_.push_back(27);
      close_sent_ = true;
      closed_ = true;
      return 0;
    case WM_KEYDOWN:
      Key(wparam, false, (lparam & (1 << 30)) != 0);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt+F4 stays the system's (it closes the window, which is Esc); F10 and the Alt
      // combinations the player knows are its keys, and open no menu.
      if (wparam == VK_F4) break;
      Key(wparam, (lparam & (1 << 29)) != 0, (lparam & (1 << 30)) != 0);
      return 0;
    case WM_SYSCHAR:
      return 0;  // no beep for the Alt combinations taken above
    case WM_ERASEBKGND:
      return 1;  // painted whole, black bars included: no flash of the background
    case WM_SIZE:
      redraw_all_ = true;
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_DPICHANGED: {
      // Moved to a display of another DPI: the size the system suggests keeps the picture.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      Paint(dc);
      EndPaint(window, &ps);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void WinConsole::Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

bool WinConsole::KeyPressed() {
  if (!in_poll_) {
    // A new poll: the player has drawn a frame.
    Sync();
    if (window_) dirty_ = true;
    PresentIfDue();
  }
  Pump();
  in_poll_ = !keys_.empty();
  return in_poll_;
}

uint8_t WinConsole::ReadKey() {
  if (keys_.empty()) return 0;
  const uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void WinConsole::Idle(uint32_t milliseconds) {
  Sync();
  Pump();
  PresentIfDue();
  uint64_t until = WaitDeadline(milliseconds);
  if (dirty_ && window_) until = std::min(until, last_present_ + present_interval_us_);
  SleepUntil(until, window_ != nullptr);
  Pump();
  PresentIfDue();
}

void WinConsole::PresentIfDue() {
  if (!dirty_ || !window_) return;
  if (CounterMicros() - last_present_ < present_interval_us_) return;
  Present(false);
}

RECT WinConsole::PictureRect() const {
  RECT client{};
  GetClientRect(window_, &client);
  const PictureArea area = PlacePicture(display_.Width(), display_.Height(), client.right, client.bottom);
  return RECT{area.x, area.y, area.x + area.width, area.y + area.height};
}

bool WinConsole::EnsurePicture(uint16_t width, uint16_t height) {
  if (bits_ && bitmap_width_ == width && bitmap_height_ == height) return true;
  if (memory_dc_) {
    SelectObject(memory_dc_, old_bitmap_);
    DeleteDC(memory_dc_);
    memory_dc_ = nullptr;
  }
  if (bitmap_) DeleteObject(bitmap_);
  bitmap_ = nullptr;
  bits_ = nullptr;
  // The snapshot's own layout, top line first: the changed lines go straight into it.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -int(height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap_) return false;
  memory_dc_ = CreateCompatibleDC(nullptr);
  old_bitmap_ = SelectObject(memory_dc_, bitmap_);
  bits_ = static_cast<uint8_t*>(bits);
  bitmap_width_ = width;
  bitmap_height_ = height;
  return true;
}

void WinConsole::Present(bool whole) {
  dirty_ = false;
  last_present_ = CounterMicros();
  const uint16_t width = display_.Width(), height = display_.Height();
  if (width == 0 || height == 0) return;
  const bool fresh = !bits_ || bitmap_width_ != width || bitmap_height_ != height;
  if (!EnsurePicture(width, height)) return;
  // Only the lines that changed go into the picture, and only they to the window.
  display_.TakeChangedLines(bands_);
  if (fresh) bands_.assign(1, LineBand{0, height});
  for (const LineBand& band : bands_)
    display_.SnapshotXrgb(bits_ + size_t(band.first) * width * 4, size_t(width) * 4, band.first, band.count);
  GdiFlush();
  if (redraw_all_ || whole || fresh) {
    HDC dc = GetDC(window_);
    Paint(dc);
    ReleaseDC(window_, dc);
    return;
  }
  if (bands_.empty()) return;
  const RECT dest = PictureRect();
  const int dw = dest.right - dest.left, dh = dest.bottom - dest.top;
  HDC dc = GetDC(window_);
  SetStretchBltMode(dc, COLORONCOLOR);
  for (const LineBand& band : bands_) {
    // Window rows dest.top + r show picture line r * height / dh: line L the rows from
    // ceil(L * dh / height) on.
    auto first_row = [&](uint32_t line) { return int((int64_t(line) * dh + height - 1) / height); };
    const int top = first_row(band.first), bottom = first_row(uint32_t(band.first) + band.count);
    if (bottom <= top) continue;
    StretchBlt(dc, dest.left, dest.top + top, dw, bottom - top, memory_dc_, 0, band.first, width,
               band.count, SRCCOPY);
  }
  ReleaseDC(window_, dc);
}

void WinConsole::Paint(HDC dc) {
  redraw_all_ = false;
  RECT client{};
  GetClientRect(window_, &client);
  if (showing_text_) return PaintText(dc);
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  if (!bits_ || display_.Width() == 0) {
    FillRect(dc, &client, black);
    return;
  }
  const RECT dest = PictureRect();
  // Black bars only where the picture leaves some.
  const RECT bars[4] = {{0, 0, client.right, dest.top},
                        {0, dest.bottom, client.right, client.bottom},
                        {0, dest.top, dest.left, dest.bottom},
                        {dest.right, dest.top, client.right, dest.bottom}};
  for (const RECT& bar : bars)
    if (bar.right > bar.left && bar.bottom > bar.top) FillRect(dc, &bar, black);
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, memory_dc_, 0, 0,
             bitmap_width_, bitmap_height_, SRCCOPY);
}

// The 80 x 25 text screen, light grey on black, in the system's fixed-pitch font at the
// display's DPI, each character in its cell.
void WinConsole::PaintText(HDC dc) {
  RECT client{};
  GetClientRect(window_, &client);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  const UINT dpi = DpiOf(window_);
  const int cell_w = MulDiv(kCellWidth, int(dpi), 96), cell_h = MulDiv(kCellHeight, int(dpi), 96);
  const int left = std::max(0, int(client.right - cell_w * TextScreen::kColumns) / 2);
  const int top = std::max(0, int(client.bottom - cell_h * TextScreen::kRows) / 2);
  HFONT font = CreateFontW(-cell_h, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                           FIXED_PITCH | FF_MODERN, L"Consolas");
  HGDIOBJ old_font = SelectObject(dc, font);
  SetTextColor(dc, RGB(0xAA, 0xAA, 0xAA));
  SetBkColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, OPAQUE);
  std::vector<INT> advances(TextScreen::kColumns, cell_w);
  wchar_t line[TextScreen::kColumns];
  for (int row = 0; row < TextScreen::kRows; ++row) {
    const uint8_t* cells = text_.Cells() + row * TextScreen::kColumns;
    // The cells are code page 437, as the PC's text screen holds them.
    int n = MultiByteToWideChar(437, 0, reinterpret_cast<const char*>(cells), TextScreen::kColumns, line,
                                TextScreen::kColumns);
    if (n != TextScreen::kColumns)
      for (int i = 0; i < TextScreen::kColumns; ++i) line[i] = cells[i] < 128 ? wchar_t(cells[i]) : L'?';
    for (wchar_t& c : line)
      if (c < 32) c = L' ';
    ExtTextOutW(dc, left, top + row * cell_h, 0, nullptr, line, TextScreen::kColumns, advances.data());
  }
  SelectObject(dc, old_font);
  DeleteObject(font);
}

void WinConsole::Finish() {
  // After the break key the user wants out, not a screen to dismiss.
  if (out_ != INVALID_HANDLE_VALUE || !text_written_ || closed_ || WinBreakPressed()) return;
  // A user who has no console sees the message in the window, until a key or close.
  showing_text_ = true;
  keys_.clear();
  const UINT dpi = DpiOf(window_);
  OpenWindow(MulDiv(kCellWidth * TextScreen::kColumns, int(dpi), 96),
             MulDiv(kCellHeight * TextScreen::kRows, int(dpi), 96));
  if (!window_) return;
  InvalidateRect(window_, nullptr, FALSE);
  MSG msg;
  while (keys_.empty() && !closed_ && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

}  // namespace flicrun
