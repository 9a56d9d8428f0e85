// The Windows services: the program's own file under any name, read-only files with DOS
// error codes, the time of day, and the waits on the high-resolution timer. Run under wine
// on the build machine.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/win/win_clock.h"
#include "platform/win/win_dos.h"
#include "support/dos_file_checks.h"

namespace flicrun {
namespace {

// A file in the temporary folder holding `text`, under a name with characters of several
// scripts, and its path in UTF-8.
std::string WriteTemporary(const std::wstring& leaf, const std::string& text) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const std::wstring path = std::wstring(folder) + leaf;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(h, text.data(), DWORD(text.size()), &n, nullptr);
  CloseHandle(h);
  return Utf8FromWide(path.c_str());
}

TEST(WinDos, ProgramPathIsTheRunningFileAndOpens) {
  WinDos dos({});
  const std::string path = dos.ProgramPath();
  ASSERT_GT(path.size(), 4u);
  EXPECT_EQ(path.substr(path.size() - 4), ".exe");
  uint16_t error = 99;
  auto file = dos.OpenRead(path, error);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(error, 0);
  uint8_t mz[2] = {};
  uint32_t got = 0;
  EXPECT_EQ(file->Read(mz, 2, got), 0);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(std::memcmp(mz, "MZ", 2), 0);
}

TEST(WinDos, FilesUnderAnyNameReadOnlyWithShortReadsAtTheEnd) {
  const std::string name = WriteTemporary(L"flicrun-\u00e9\u7247\U0001F39E.bin", "0123456789");
  WinDos dos({});
  uint16_t error = 99;
  auto file = dos.OpenRead(name, error);
  ASSERT_NE(file, nullptr) << error;
  testing::ExpectReadsShortAtTheEnd(*file);
  file.reset();
  DeleteFileW(WideFromUtf8(name).c_str());
}

TEST(WinDos, OpenFailuresGiveDosCodes) {
  WinDos dos({});
  uint16_t error = 0;
  EXPECT_EQ(dos.OpenRead("C:\\nonexistent-flicrun\\file", error), nullptr);
  EXPECT_EQ(error, kDosPathNotFound);
  EXPECT_EQ(dos.OpenRead("C:\\nonexistent-flicrun.bin", error), nullptr);
  EXPECT_EQ(error, kDosFileNotFound);
  struct Case {
    DWORD windows_error;
    uint16_t code;
  };
  const Case cases[] = {{ERROR_FILE_NOT_FOUND, 2}, {ERROR_PATH_NOT_FOUND, 3}, {ERROR_INVALID_NAME, 3},
                        {ERROR_TOO_MANY_OPEN_FILES, 4}, {ERROR_ACCESS_DENIED, 5}, {ERROR_SHARING_VIOLATION, 5}};
  for (const Case& c : cases) EXPECT_EQ(WinDos::DosErrorOf(c.windows_error), c.code) << c.windows_error;
}

TEST(WinDos, TimeOfDayIsWithinTheDayAndFollowsTheWaits) {
  WinDos dos({});
  const uint32_t first = dos.MillisecondsSinceMidnight();
  EXPECT_LT(first, 86400000u);
  // A wait of 20 ms on the timer ends at or after its deadline.
  const uint64_t deadline = WaitDeadline(20);
  SleepUntil(deadline, false);
  EXPECT_GE(CounterMicros() + 1000, deadline);  // within the timer's granularity
  const uint32_t second = dos.MillisecondsSinceMidnight();
  // Across midnight the clock starts again at 0; otherwise it has moved by about 20 ms.
  if (second >= first) {
    EXPECT_GE(second - first, 19u);
    EXPECT_LT(second - first, 5000u);
  }
  EXPECT_EQ(dos.CountryCaseMap()[0x81 - 128], 0x9A);
}

}  // namespace
}  // namespace flicrun
