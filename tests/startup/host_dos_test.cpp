// The Linux services: the program's own file, read-only files with DOS error codes, and the
// time of day.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <elf.h>

#include "platform/host/host_dos.h"
#include "support/dos_file_checks.h"

namespace flicrun {
namespace {

// The machine an ELF file is built for, or 0 when it is not one.
uint16_t ElfMachineOf(const char* path) {
  Elf64_Ehdr header{};
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  ssize_t n = read(fd, &header, sizeof header);
  close(fd);
  if (n != ssize_t(sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return 0;
  return header.e_machine;
}

#if defined(__aarch64__)
constexpr uint16_t kThisMachine = EM_AARCH64;
#else
constexpr uint16_t kThisMachine = EM_X86_64;
#endif

TEST(HostDos, ArgumentsAreTakenAsGivenWithoutTheProgramName) {
  char a0[] = "flicrun", a1[] = "/S 40", a2[] = "/t";
  char* argv[] = {a0, a1, a2, nullptr};
  HostDos dos(3, argv);
  EXPECT_EQ(dos.Arguments(), (std::vector<std::string>{"/S 40", "/t"}));
}

TEST(HostDos, ProgramPathIsTheRunningFileAndOpens) {
  HostDos dos(0, nullptr);
  std::string path = dos.ProgramPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  // The program this test is, also where an emulator runs it: qemu-user answers opens and
  // readlinks of /proc/self/exe for the program, but stats of it for itself.
  EXPECT_EQ(ElfMachineOf(path.c_str()), kThisMachine);
  struct stat mine {}, named {};
  int self = open("/proc/self/exe", O_RDONLY);
  ASSERT_GE(self, 0);
  ASSERT_EQ(fstat(self, &mine), 0);
  close(self);
  ASSERT_EQ(stat(path.c_str(), &named), 0);
  EXPECT_EQ(mine.st_ino, named.st_ino);
  uint16_t error = 99;
  EXPECT_NE(dos.OpenRead(path, error), nullptr);
  EXPECT_EQ(error, 0);
}

TEST(HostDos, FilesReadOnlyWithShortReadsAtTheEnd) {
  char name[] = "/tmp/flicrun-host-XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const char text[] = "0123456789";
  ASSERT_EQ(write(fd, text, 10), 10);
  close(fd);

  HostDos dos(0, nullptr);
  uint16_t error = 99;
  auto file = dos.OpenRead(name, error);
  ASSERT_NE(file, nullptr);
  testing::ExpectReadsShortAtTheEnd(*file);
  unlink(name);
}

TEST(HostDos, OpenFailuresGiveDosCodes) {
  HostDos dos(0, nullptr);
  uint16_t error = 0;
  EXPECT_EQ(dos.OpenRead("/nonexistent-flicrun/dir/file", error), nullptr);
  EXPECT_EQ(error, kDosFileNotFound);
  EXPECT_EQ(dos.OpenRead("/etc/hostname/inside", error), nullptr);
  EXPECT_EQ(error, kDosPathNotFound);

  struct Case {
    int errno_value;
    uint16_t code;
  };
  const Case cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4},
                        {EACCES, 5}, {EPERM, 5},   {EISDIR, 5}};
  for (const Case& c : cases) EXPECT_EQ(HostDos::DosErrorOf(c.errno_value), c.code) << c.errno_value;
}

TEST(HostDos, TimeOfDayIsWithinTheDayAndMovesForward) {
  HostDos dos(0, nullptr);
  uint32_t first = dos.MillisecondsSinceMidnight();
  EXPECT_LT(first, 86400000u);
  usleep(20000);
  uint32_t second = dos.MillisecondsSinceMidnight();
  // Across midnight the clock starts again at 0; otherwise it has moved by about 20 ms.
  if (second >= first) {
    EXPECT_GE(second - first, 19u);
    EXPECT_LT(second - first, 5000u);
  }
  EXPECT_EQ(dos.CountryCaseMap()[0x81 - 128], 0x9A);
}

}  // namespace
}  // namespace flicrun
