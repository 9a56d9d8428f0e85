// The Windows player: the Windows services, the emulated display, and the window. A
// program of the window subsystem, so that a double click opens no console window; started
// from a console it writes its messages there all the same (see WinConsole).
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/host/heap_arrays.h"
#include "platform/pc/pc_display.h"
#include "platform/pc/watched_video.h"
#include "platform/platform.h"
#include "platform/win/win_console.h"
#include "platform/win/win_dos.h"
#include "startup/entry.h"

namespace {

std::wstring BaseName(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The arguments as the command line gives them, without the program name, in UTF-8.
std::vector<std::string> Arguments() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(flicrun::Utf8FromWide(argv[i]));
  LocalFree(argv);
  return arguments;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  flicrun::InstallWindowsHandlers();
  flicrun::WinDos dos(Arguments());
  flicrun::PcDisplay display(flicrun::VideoCard::Standard());
  flicrun::HeapArrays arrays;
  flicrun::WinConsole console(display, BaseName(flicrun::WideFromUtf8(dos.ProgramPath())));
  flicrun::WatchedVideo video(display, &console);
  flicrun::Platform platform{dos, console, video, arrays, {}};
  const int code = flicrun::RunProgram(platform);
  console.Finish();
  return code;
}
