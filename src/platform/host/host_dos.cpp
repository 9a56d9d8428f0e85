#include "platform/host/host_dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace flicrun {
namespace {

constexpr uint64_t kMsPerDay = 86400000;

class HostFile : public DosFile {
 public:
  explicit HostFile(int fd) : fd_(fd) {}
  ~HostFile() override { ::close(fd_); }

  uint16_t Length(uint32_t& length) override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return kDosInvalidHandle;
    length = uint32_t(st.st_size);
    return kDosOk;
  }
  uint16_t Position(uint32_t& position) override {
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return kDosInvalidHandle;
    position = uint32_t(at);
    return kDosOk;
  }
  uint16_t Seek(uint32_t position) override {
    // Offsets are unsigned 32-bit; a position past the end is allowed, as on DOS, and
    // simply reads nothing.
    if (::lseek(fd_, off_t(position), SEEK_SET) < 0) return kDosInvalidHandle;
    return kDosOk;
  }
  uint16_t Read(uint8_t* dest, uint32_t count, uint32_t& got) override {
    got = 0;
    while (got < count) {
      ssize_t n = ::read(fd_, dest + got, count - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EBADF ? uint16_t(kDosInvalidHandle) : uint16_t(kDosDiskReadError);
      }
      if (n == 0) break;  // the end of the file: the rest of dest keeps its contents
      got += uint32_t(n);
    }
    return kDosOk;
  }

 private:
  int fd_;
};

uint64_t LocalMsOfDay() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  tm local{};
  ::localtime_r(&seconds, &local);
  return ((uint64_t(local.tm_hour) * 60 + uint64_t(local.tm_min)) * 60 + uint64_t(local.tm_sec)) *
             1000 +
         uint64_t(now.tv_nsec / 1000000);
}

}  // namespace

HostDos::HostDos(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
  // Anchored once: from here on the clock follows the monotonic clock, so setting the
  // system time (or a daylight-saving change) cannot stall or rush a frame wait.
  ::clock_gettime(CLOCK_MONOTONIC, &anchor_monotonic_);
  anchor_ms_of_day_ = LocalMsOfDay();
}

std::string HostDos::ProgramPath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || n >= ssize_t(sizeof buffer)) return "/proc/self/exe";
  return std::string(buffer, size_t(n));
}

uint16_t HostDos::DosErrorOf(int error_number) {
  switch (error_number) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    default:  // EACCES, EPERM, EISDIR and the rest: the file cannot be had
      return kDosAccessDenied;
  }
}

std::unique_ptr<DosFile> HostDos::OpenRead(const std::string& path, uint16_t& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = DosErrorOf(errno);
    return nullptr;
  }
  error = kDosOk;
  return std::make_unique<HostFile>(fd);
}

uint32_t HostDos::MillisecondsSinceMidnight() {
  // The clock ticks when the monotonic clock passes a whole millisecond, so that a front
  // end can sleep until the very tick a frame waits for (see IdleDeadline).
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  auto whole_ms = [](const timespec& t) { return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
  int64_t elapsed_ms = whole_ms(now) - whole_ms(anchor_monotonic_);
  if (elapsed_ms < 0) elapsed_ms = 0;
  return uint32_t((anchor_ms_of_day_ + uint64_t(elapsed_ms)) % kMsPerDay);
}

}  // namespace flicrun
