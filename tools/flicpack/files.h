// Files as flicpack handles them: whole-file reads, outputs that appear only once they are
// complete (a temporary file beside the target, renamed into place), and the temporary
// files that an interrupted run must not leave behind.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace flicpack {

// Every failure the user should see: the text becomes "flicpack: <text>" on stderr.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<uint8_t> ReadWholeFile(const std::string& path);

// True when both paths name one existing file (the same inode, hard links included).
bool SameFile(const std::string& a, const std::string& b);
// Refuses an output that would overwrite one of the inputs.
void RefuseOverwrite(const std::string& output, const std::vector<std::string>& inputs);

// The directory part of a path ("." for a bare name).
std::string DirectoryOf(const std::string& path);
// The path of the running flicpack executable.
std::string SelfPath();

// An output file written under a temporary name in the target's own directory and renamed
// to the target by Commit(). Destroyed without Commit(), it removes the temporary file; so
// does an interrupting signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE).
class AtomicFile {
 public:
  explicit AtomicFile(std::string target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void Write(const void* data, size_t size);
  void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
  // The open descriptor, for libraries that write through their own calls.
  int Descriptor() const { return fd_; }
  const std::string& TempPath() const { return temp_; }
  // Gives the file this mode (before the umask, as open() would) on Commit().
  void SetMode(unsigned mode) { mode_ = mode; }
  // Without a sync the file is still renamed only when complete, but a power failure
  // right after may lose it; for the many small files of one export.
  void SkipSync() { sync_ = false; }
  // Flushes, closes and renames the file into place.
  void Commit();

 private:
  void Discard();
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  int slot_ = -1;
  unsigned mode_ = 0666;
  bool sync_ = true;
};

// Removes a temporary file (and forgets it) also when a signal ends the program.
int RegisterTemporary(const std::string& path);
void ForgetTemporary(int slot);
// Installs the signal handlers that remove registered temporary files before the program
// ends by the signal.
void InstallCleanupHandlers();

}  // namespace flicpack
