/*
 * Serves DOS-style requests through Win32 calls, taking and returning UTF-8 while the system side
 * uses UTF-16. OpenRead passes its handle to a WinFile, which closes it on destruction and keeps
 * no position of its own: Seek, Read and Position share the handle's file pointer. The constructor
 * pairs one counter reading with one local time, and MillisecondsSinceMidnight only adds the
 * counter's progress to that pair.
 */
#include "platform/win/win_dos.h"

#include <windows.h>

#include "platform/win/win_clock.h"

namespace flicrun {
namespace {

constexpr uint64_t kMsPerDay = 86400000;

class WinFile : public DosFile {
 public:
  explicit WinFile(HANDLE handle) : handle_(handle) {}
  ~WinFile() override { CloseHandle(handle_); }

  uint16_t Length(uint32_t& length) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) return kDosInvalidHandle;
    length = uint32_t(size.QuadPart);
    return kDosOk;
  }
  uint16_t Position(uint32_t& position) override {
    LARGE_INTEGER zero{}, at{};
    if (!SetFilePointerEx(handle_, zero, &at, FILE_CURRENT)) return kDosInvalidHandle;
    position = uint32_t(at.QuadPart);
    return kDosOk;
  }
  uint16_t Seek(uint32_t position) override {
    // A position past the end is allowed, as on DOS, and simply reads nothing.
    LARGE_INTEGER to;
    // Widened from unsigned, so positions of 2 GiB and more stay positive.
    to.QuadPart = int64_t(position);
    if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return kDosInvalidHandle;
    return kDosOk;
  }
  uint16_t Read(uint8_t* dest, uint32_t count, uint32_t& got) override {
    got = 0;
    // One ReadFile may deliver less than asked, so the loop carries on at dest + got. On failure,
    // got still counts the bytes that arrived before it.
    while (got < count) {
      DWORD n = 0;
      if (!ReadFile(handle_, dest + got, count - got, &n, nullptr)) {
        return GetLastError() == ERROR_INVALID_HANDLE ? uint16_t(kDosInvalidHandle)
                                                      : uint16_t(kDosDiskReadError);
      }
      if (n == 0) break;  // the end of the file: the rest of dest keeps its contents
      got += n;
    }
    return kDosOk;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::string Utf8FromWide(const wchar_t* text) {
  // Length -1 makes n count the terminator: "abc" gives 4 and a string of 3. Empty text gives 1
  // and a failed conversion 0; both return an empty string.
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(size_t(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring WideFromUtf8(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring out(size_t(n - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  return out;
}

WinDos::WinDos(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {
  // Anchored once: from here on the clock follows the performance counter, so setting the
  // system time cannot stall or rush a frame wait.
  anchor_micros_ = CounterMicros();
  SYSTEMTIME local;
  GetLocalTime(&local);
  // For example, 01:02:03.004 gives 3723004.
  anchor_ms_of_day_ =
      ((uint64_t(local.wHour) * 60 + local.wMinute) * 60 + local.wSecond) * 1000 + local.wMilliseconds;
}

std::string WinDos::ProgramPath() {
  // Long paths too: the buffer grows until the name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (n == 0) return {};
    // A name that does not fit is cut and n equals the buffer size, so only a smaller n proves it
    // complete.
    if (n < buffer.size()) {
      buffer.resize(n);
      return Utf8FromWide(buffer.c_str());
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

uint16_t WinDos::DosErrorOf(uint32_t windows_error) {
  switch (windows_error) {
    case ERROR_FILE_NOT_FOUND:
      return kDosFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return kDosPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return kDosTooManyOpenFiles;
    default:  // access denied, sharing violations and the rest: the file cannot be had
      return kDosAccessDenied;
  }
}

std::unique_ptr<DosFile> WinDos::OpenRead(const std::string& path, uint16_t& error) {
  std::wstring wide = WideFromUtf8(path);
  // Full sharing lets other programs write, rename or delete the file while it is open here.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = DosErrorOf(GetLastError());
    return nullptr;
  }
  error = kDosOk;
  return std::make_unique<WinFile>(handle);
}

uint32_t WinDos::MillisecondsSinceMidnight() {
  const uint64_t elapsed_ms = CounterMicros() / 1000 - anchor_micros_ / 1000;
  // The wrap makes the value drop at midnight, 86399500 + 1000 giving 500; MillisecondClock counts
  // a day by that drop.
  return uint32_t((anchor_ms_of_day_ + elapsed_ms) % kMsPerDay);
}

}  // namespace flicrun
