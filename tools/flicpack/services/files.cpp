#include "services/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

namespace flicpack {
namespace {

std::string ErrnoText() { return std::strerror(errno); }

// Temporary files to remove and folders to remove when empty, when a signal ends the
// program. Fixed storage, so that the handler touches nothing but these arrays, unlink()
// and rmdir().
constexpr int kSlots = 8;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr size_t kPathMax = 4096;
char g_paths[kSlots][kPathMax];
volatile sig_atomic_t g_used[kSlots];  // 0 free, 1 a file, 2 a folder

// Returns the slot taken, or -1 when the table is full or the path with its end mark does not fit.
// Callers accept -1 and go on; the path is then merely not cleaned up by a signal.
int Register(const std::string& path, int kind) {
  if (path.size() >= kPathMax) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (g_used[i]) continue;
    std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
    // Marked last, because the handler skips a slot that reads 0 and so passes over a path still
    // being copied.
    g_used[i] = kind;
    return i;
  }
  return -1;
}

void OnSignal(int sig) {
  // Files first: a folder is removed only once nothing is left in it.
  for (int i = 0; i < kSlots; ++i)
    if (g_used[i] == 1) unlink(g_paths[i]);
  // Folders made inside folders made: as many rounds as there are slots, the inner ones
  // going first in some round.
  for (int round = 0; round < kSlots; ++round)
    for (int i = 0; i < kSlots; ++i)
      if (g_used[i] == 2) rmdir(g_paths[i]);
  // With the default action back, the signal raised again ends the program, so the parent process
  // sees a death by signal and not a normal exit.
  signal(sig, SIG_DFL);
  raise(sig);
}

// The file that a chain of symbolic links ends at (the path itself when it is no link);
// that file need not exist.
std::string FollowLinks(const std::string& path) {
  std::string p = path;
  // The bound ends a cycle such as a -> b -> a, which would otherwise be followed forever.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    // A failing lstat() also ends the walk, so a link to a missing file yields the name to create.
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char buf[kPathMax];
    ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return p;
    std::string link(buf, size_t(n));
    // A relative link counts from the folder holding it: out/a linking to b gives out/b. The root
    // is handled apart so that /a gives /b and not //b.
    p = link[0] == '/' ? link : (DirectoryOf(p) == "/" ? "/" : DirectoryOf(p) + "/") + link;
  }
  throw Failure(path + ": too many levels of symbolic links");
}

constexpr size_t kBufferSize = 1 << 16;

}  // namespace

InputLimit LargestInput() {
  return {0xFFFFFFFFull, "the most a flic or a self-playing file can state, and more than flicpack takes of an image"};
}

std::vector<uint8_t> ReadWholeFile(const std::string& path, const InputLimit& limit) {
  return ReadWholeFile(path, [&](std::span<const uint8_t>) { return limit; });
}

std::vector<uint8_t> ReadWholeFile(const std::string& path, const InputLimitOf& limit_of) {
  bool standard_input = path == "-";
  int fd = standard_input ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const std::string name = standard_input ? "standard input" : path;
  if (fd < 0) throw Failure(path + ": " + ErrnoText());
  auto done = [&] {
    if (!standard_input) close(fd);
  };
  auto fail = [&](const std::string& why) {
    done();
    throw Failure(name + ": " + why);
  };
  struct stat st;
  if (fstat(fd, &st) != 0) fail(ErrnoText());
  if (S_ISDIR(st.st_mode)) fail("is a directory");
  const bool regular = S_ISREG(st.st_mode);
  // The limit is known once the start is: nothing shorter than that start can pass one.
  constexpr size_t kStart = 4096;
  std::optional<InputLimit> limit;
  auto too_large = [&] {
    fail("larger than " + std::to_string(limit->bytes) + " bytes, " + limit->why + "; stopped reading there");
  };
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> chunk(kBufferSize);
  for (;;) {
    ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(ErrnoText());
    }
    if (n > 0 && limit && bytes.size() + size_t(n) > limit->bytes) too_large();
    if (n > 0) bytes.insert(bytes.end(), chunk.data(), chunk.data() + n);
    if (!limit && (n == 0 || bytes.size() >= kStart)) {
      limit = limit_of(std::span<const uint8_t>(bytes).first(std::min(bytes.size(), kStart)));
      if (bytes.size() > limit->bytes || (regular && uint64_t(st.st_size) > limit->bytes)) too_large();
      if (regular && n > 0) bytes.reserve(size_t(st.st_size));
    }
    if (n == 0) break;
  }
  done();
  return bytes;
}

// Compares device and inode, so different spellings and links match. A path that cannot be
// examined matches nothing, which lets RefuseOverwrite() accept an output that does not exist yet.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return false;
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void RefuseOverwrite(const std::string& output, const std::vector<std::string>& inputs) {
  for (const auto& in : inputs)
    if (SameFile(output, in)) throw Failure(output + ": is an input file; refusing to overwrite it");
}

// Purely textual: "a/b" gives "a", "/b" gives "/", and a trailing slash counts, so "a/b/" gives
// "a/b".
std::string DirectoryOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Trailing slashes are dropped first, so "a/b/" gives "b"; "/" alone gives an empty string.
std::string BaseNameOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Asks Linux's /proc; an empty result means the path could not be read, and callers have to check
// for it.
std::string SelfPath() {
  char buf[kPathMax];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return buf;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  if (path_.empty()) throw Failure("empty output path");
  buffer_.reserve(kBufferSize);
  if (path_ == "-") {
    if (isatty(STDOUT_FILENO))
      throw Failure("standard output is a terminal; redirect it or name a file to write");
    fd_ = STDOUT_FILENO;
    streaming_ = true;
    return;
  }
  struct stat st;
  // stat() follows every link, /proc's links to pipes and terminals included, so a device
  // or FIFO is opened by the name given.
  if (stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) throw Failure(path_ + ": is a directory");
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode))
      throw Failure(path_ + ": neither a file nor a character device nor a FIFO; refusing to "
                            "write to it");
    fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) throw Failure(path_ + ": " + ErrnoText());
    streaming_ = true;
    return;
  }
  target_ = FollowLinks(path_);
  if (stat(target_.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) throw Failure(path_ + ": no longer a regular file");
    existed_ = true;
    old_mode_ = st.st_mode & 07777;
    old_uid_ = st.st_uid;
    old_gid_ = st.st_gid;
  } else if (errno != ENOENT) {
    throw Failure(path_ + ": " + ErrnoText());
  }
  std::string dir = DirectoryOf(target_);
  std::string pattern = (dir == "/" ? "/" : dir + "/") + "." + BaseNameOf(target_) + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  CleanupSignalsHeld hold;
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) throw Failure(path_ + ": cannot create a file in " + dir + ": " + ErrnoText());
  temp_ = name.data();
  slot_ = RegisterTemporary(temp_);
}

OutputFile::~OutputFile() { Discard(); }

// Can run repeatedly, as each member is reset once dealt with: Fail() calls it and the destructor
// calls it again. The slot is given up after the unlink, so a signal in between still finds the
// file registered.
void OutputFile::Discard() {
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  if (slot_ >= 0) ForgetTemporary(slot_);
  slot_ = -1;
  buffer_.clear();
}

void OutputFile::Fail(const std::string& why) {
  Discard();
  throw Failure(path_ + ": " + why);
}

// write() may take only part of the data, so the loop advances by what was taken until nothing is
// left.
void OutputFile::WriteOut(const uint8_t* p, size_t size) {
  if (fd_ < 0) throw Failure(path_ + ": written after it was closed");
  while (size > 0) {
    ssize_t n = write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(ErrnoText());
    }
    if (n == 0) Fail("nothing could be written");
    p += n;
    size -= size_t(n);
  }
}

void OutputFile::Flush() {
  if (buffer_.empty()) return;
  WriteOut(buffer_.data(), buffer_.size());
  buffer_.clear();
}

// The buffer stays within kBufferSize. With 60000 bytes held, 10000 more would exceed 65536, so
// the 60000 go out first and the 10000 are kept. A block of kBufferSize or more skips the buffer,
// after the flush that keeps the bytes in order.
void OutputFile::Write(const void* data, size_t size) {
  auto p = static_cast<const uint8_t*>(data);
  if (buffer_.size() + size > kBufferSize) Flush();
  if (size >= kBufferSize) {
    WriteOut(p, size);
    return;
  }
  buffer_.insert(buffer_.end(), p, p + size);
}

void OutputFile::Seek(uint64_t offset) {
  if (streaming_) throw Failure(path_ + ": cannot seek in a stream");
  // Buffered bytes belong at the old position and must go out before it moves.
  Flush();
  if (lseek(fd_, off_t(offset), SEEK_SET) < 0) Fail(ErrnoText());
}

size_t OutputFile::ReadAt(uint64_t offset, void* data, size_t size) {
  if (streaming_) throw Failure(path_ + ": cannot read back a stream");
  if (fd_ < 0) throw Failure(path_ + ": read after it was closed");
  // pread() sees only what has reached the file, so the buffer goes out first.
  Flush();
  auto p = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd_, p + done, size - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(ErrnoText());
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return done;
}

void OutputFile::Commit() {
  Flush();
  if (streaming_) {
    // A device may report a failed write only when it is closed.
    if (fd_ != STDOUT_FILENO && close(fd_) != 0) {
      // The descriptor is given up even when close() reports an error; clearing it keeps Discard()
      // from closing it twice.
      fd_ = -1;
      Fail(ErrnoText());
    }
    fd_ = -1;
    return;
  }
  // The umask can only be read by setting it, so it is put back at once.
  mode_t mask = umask(0);
  umask(mask);
  mode_t mode;
  if (existed_) {
    mode = old_mode_;
    // Owned by someone else (written as root): the file stays theirs where that is
    // allowed; where not, it must not keep set-user or set-group bits for its new owner.
    if ((old_uid_ != geteuid() || old_gid_ != getegid()) && fchown(fd_, old_uid_, old_gid_) != 0)
      mode &= ~mode_t(S_ISUID | S_ISGID);
    // Shifting the read bits by two turns them into run bits: 0640 gives 0110, and the mode
    // becomes 0750.
    if (executable_) mode |= (mode & 0444) >> 2;
  } else {
    mode = (executable_ ? 0777 : 0666) & ~mask & 07777;  // as open() would make it
  }
  // The mode is set after fchown(), which may clear set-user and set-group bits. The sync comes
  // before the rename, so that the final name does not appear ahead of the data after a power
  // failure.
  if (fchmod(fd_, mode) != 0 || (sync_ && fsync(fd_) != 0)) Fail(ErrnoText());
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) Fail(ErrnoText());
  if (rename(temp_.c_str(), target_.c_str()) != 0) Fail(ErrnoText());
  // The temporary name is gone after the rename; with it cleared, Discard() only frees the slot.
  temp_.clear();
  Discard();
}

OutputDirectory::OutputDirectory(std::string path, bool force, Numbered numbered)
    : path_(std::move(path)) {
  if (path_.empty()) throw Failure("empty output path");
  if (path_ == "-") throw Failure("-: the output is a folder; standard output cannot take it");
  CleanupSignalsHeld hold;
  int made = mkdir(path_.c_str(), 0777);
  if (made != 0 && errno == ENOENT) {
    // Missing folders above it are made too, as mkdir -p makes them; they go again when
    // the export fails, as the folder itself does.
    std::vector<std::string> missing;
    for (std::string up = DirectoryOf(path_); !up.empty() && up != "." && up != "/";) {
      struct stat st;
      if (stat(up.c_str(), &st) == 0) break;
      missing.push_back(up);
      std::string next = DirectoryOf(up);
      if (next == up) break;
      up = next;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
        const std::string why = *it + ": " + ErrnoText();
        RemoveParents();
        throw Failure(why);
      }
      parents_.emplace_back(*it, Register(*it, 2));
    }
    made = mkdir(path_.c_str(), 0777);
  }
  if (made == 0) {
    created_ = true;
    slot_ = Register(path_, 2);
    return;
  }
  if (errno != EEXIST) {
    const std::string why = path_ + ": " + ErrnoText();
    RemoveParents();
    throw Failure(why);
  }
  struct stat st;
  if (stat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Failure(path_ + ": not a directory");
  DIR* dir = opendir(path_.c_str());
  if (!dir) throw Failure(path_ + ": " + ErrnoText());
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  if (names.empty()) return;
  if (!force)
    throw Failure(path_ + ": the folder already holds files; --force replaces the numbered "
                          "files of an earlier export and leaves the rest");
  for (const auto& name : names) {
    std::string full = path_ + "/" + name;
    struct stat e;
    if (!numbered(name) || lstat(full.c_str(), &e) != 0 || !S_ISREG(e.st_mode)) continue;
    if (unlink(full.c_str()) != 0) throw Failure(full + ": " + ErrnoText());
  }
}

// The folder goes before its parents, which cannot be empty while they hold it.
OutputDirectory::~OutputDirectory() {
  if (created_) rmdir(path_.c_str());  // only when empty
  if (slot_ >= 0) ForgetTemporary(slot_);
  RemoveParents();
}

void OutputDirectory::RemoveParents() {
  // The deepest first; each only when empty, so an export that wrote files keeps them all.
  for (auto it = parents_.rbegin(); it != parents_.rend(); ++it) {
    rmdir(it->first.c_str());
    if (it->second >= 0) ForgetTemporary(it->second);
  }
  parents_.clear();
}

int RegisterTemporary(const std::string& path) { return Register(path, 1); }
int RegisterTemporaryFolder(const std::string& path) { return Register(path, 2); }

// The range check lets callers pass the -1 of a failed registration.
void ForgetTemporary(int slot) {
  if (slot >= 0 && slot < kSlots) g_used[slot] = 0;
}

CleanupSignalsHeld::CleanupSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kCleanupSignals) sigaddset(&held, sig);
  pthread_sigmask(SIG_BLOCK, &held, &old_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void InstallCleanupHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kCleanupSignals) sigaction(sig, &sa, nullptr);
  // A write past the file-size limit (ulimit -f) then fails with EFBIG, as one on a full
  // disk fails with ENOSPC, and is reported and cleaned up the same way; by default the
  // signal would end the program with no word and its temporary file left behind.
  signal(SIGXFSZ, SIG_IGN);
}

}  // namespace flicpack
