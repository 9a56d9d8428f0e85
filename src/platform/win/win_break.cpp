#include "platform/win/win_break.h"

#include <atomic>

namespace flicrun {
namespace {

constexpr int kBreakExitCode = 255;
constexpr DWORD kBreakGraceMs = 1000;

std::atomic<bool> g_break{false};
HANDLE g_break_out = INVALID_HANDLE_VALUE;  // where the break's "^C" goes, if anywhere

// The console's handler runs on a thread of its own.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (!g_break.exchange(true)) Sleep(kBreakGraceMs);  // pressed again: at once
  if (g_break_out != INVALID_HANDLE_VALUE) WriteAll(g_break_out, "^C\n");
  ExitProcess(kBreakExitCode);
}

}  // namespace

void WriteAll(HANDLE out, std::string_view text) {
  while (!text.empty()) {
    DWORD n = 0;
    if (!WriteFile(out, text.data(), DWORD(text.size()), &n, nullptr) || n == 0) return;
    text.remove_prefix(n);
  }
}

void InstallBreakHandler() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool WinBreakPressed() { return g_break.load(); }

void PressBreak() {
  if (g_break.exchange(true)) return;
  // The same grace as the console's: the player ends at its next poll, or this ends it.
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        Sleep(kBreakGraceMs);
        if (g_break_out != INVALID_HANDLE_VALUE) WriteAll(g_break_out, "^C\n");
        ExitProcess(kBreakExitCode);
      },
      nullptr, 0, nullptr);
  if (thread) CloseHandle(thread);
}

void SetBreakOutput(HANDLE out) { g_break_out = out; }

}  // namespace flicrun
