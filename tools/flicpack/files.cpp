/*
 * Reads whole files and writes outputs that replace their target only on Commit. AtomicFile
 * registers its temporary path in a small fixed table, which the signal handler walks to delete
 * leftovers; Discard is the common way out for the destructor, for errors and for a finished
 * Commit. The table only helps once InstallCleanupHandlers has run.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>

namespace flicpack {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

// Temporary files to remove when a signal ends the program. Fixed storage, so that the
// handler touches nothing but these arrays and unlink().
constexpr int kSlots = 8;
constexpr size_t kPathMax = 4096;
char g_paths[kSlots][kPathMax];
volatile sig_atomic_t g_used[kSlots];

void OnSignal(int sig) {
  for (int i = 0; i < kSlots; ++i)
    if (g_used[i]) unlink(g_paths[i]);
  // With the default action back, raising the signal again ends the process by that signal, so the
  // parent sees the true cause.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure(path + ": " + ErrnoText());
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    bool dir = S_ISDIR(st.st_mode);
    close(fd);
    throw Failure(path + (dir ? ": is a directory" : ": not a regular file"));
  }
  std::vector<uint8_t> bytes;
  // The size is only a hint for the allocation; reading goes on until read returns 0.
  bytes.reserve(size_t(st.st_size));
  uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string why = ErrnoText();
      close(fd);
      throw Failure(path + ": " + why);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  return bytes;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  // A path that does not exist matches nothing, so a new output passes RefuseOverwrite.
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void RefuseOverwrite(const std::string& output, const std::vector<std::string>& inputs) {
  for (const auto& in : inputs)
    if (SameFile(output, in)) throw Failure(output + ": is an input file; refusing to overwrite it");
}

// "a/b.flc" gives "a", and "/b.flc" gives "/".
std::string DirectoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string SelfPath() {
  char buf[kPathMax];
  // readlink adds no terminator, so one byte is kept back for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return buf;
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  if (target_.empty()) throw Failure("empty output path");
  struct stat st;
  // Found here, before any work; otherwise only the rename in Commit would fail.
  if (stat(target_.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw Failure(target_ + ": is a directory");
  std::string base = target_.substr(target_.find_last_of('/') + 1);
  std::string dir = DirectoryOf(target_);
  // The target "out/a.gif" gives "out/.a.gif.XXXXXX". Staying in the same directory keeps the
  // rename within one file system, where it replaces the target in one step.
  std::string pattern = (dir == "/" ? "/" : dir + "/") + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) throw Failure(target_ + ": cannot create a file in " + dir + ": " + ErrnoText());
  temp_ = name.data();
  slot_ = RegisterTemporary(temp_);
}

AtomicFile::~AtomicFile() { Discard(); }

// Can be called again at any point, since each resource is marked as gone once released.
void AtomicFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  if (slot_ >= 0) ForgetTemporary(slot_);
  slot_ = -1;
}

void AtomicFile::Write(const void* data, size_t size) {
  auto p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before Discard, whose own calls may change errno.
      std::string why = ErrnoText();
      Discard();
      throw Failure(target_ + ": " + why);
    }
    p += n;
    size -= size_t(n);
  }
}

void AtomicFile::Commit() {
  // The umask can only be read by setting it, so it is put back at once. Mode 0666 under umask 022
  // gives 0644.
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_, mode_ & ~mask & 07777) != 0 || (sync_ && fsync(fd_) != 0)) {
    std::string why = ErrnoText();
    Discard();
    throw Failure(target_ + ": " + why);
  }
  if (close(fd_) != 0) {
    // The descriptor counts as closed even after an error; closing the number again could hit
    // another file.
    fd_ = -1;
    std::string why = ErrnoText();
    Discard();
    throw Failure(target_ + ": " + why);
  }
  fd_ = -1;
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    std::string why = ErrnoText();
    Discard();
    throw Failure(target_ + ": " + why);
  }
  // The temporary name no longer exists after the rename, so Discard has only the slot left to
  // give up.
  temp_.clear();
  Discard();
}

int RegisterTemporary(const std::string& path) {
  // A path that is too long, or a full table, gives -1: the file can still be used, but a signal
  // will not remove it. ForgetTemporary accepts that value.
  if (path.size() >= kPathMax) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (g_used[i]) continue;
    std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
    // Set after the copy, because the handler takes a used slot's path as complete.
    g_used[i] = 1;
    return i;
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot >= 0 && slot < kSlots) g_used[slot] = 0;
}

void InstallCleanupHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

}  // namespace flicpack
