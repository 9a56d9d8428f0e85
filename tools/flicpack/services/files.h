// Files as flicpack handles them: whole-file reads, outputs that respect what is at the
// path (a file is replaced only once the new one is complete; a device, a FIFO or standard
// output is written straight into), and the temporary files and folders that an
// interrupted run must not leave behind.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "flic/error.h"

namespace flicpack {

// The most that is read of one input, and what no larger input can be ("no flic can be
// larger"): a file, a pipe or a device that holds more stops being read there, with one
// line that says so, rather than growing in memory until none is left.
struct InputLimit {
  uint64_t bytes;
  std::string why;
};
// 4 GiB less a byte: what a flic's 32-bit size field and a self-playing file's 32-bit
// trailer can state, and what a BMP's size field can; the image formats that state no
// size of their own (GIF, PNG, JPEG) are taken up to the same size.
InputLimit LargestInput();
// The limit of an input chosen by its first bytes (up to 4 KiB of them; all of a shorter
// input), for inputs of several kinds whose largest sizes differ.
using InputLimitOf = std::function<InputLimit(std::span<const uint8_t> start)>;

// `path` may be "-" for standard input.
std::vector<uint8_t> ReadWholeFile(const std::string& path, const InputLimit& limit = LargestInput());
std::vector<uint8_t> ReadWholeFile(const std::string& path, const InputLimitOf& limit_of);

// True when both paths name one existing file (the same inode, hard links included).
bool SameFile(const std::string& a, const std::string& b);
// Refuses an output that would overwrite one of the inputs.
void RefuseOverwrite(const std::string& output, const std::vector<std::string>& inputs);

// The directory part of a path ("." for a bare name).
std::string DirectoryOf(const std::string& path);
// The last part of a path.
std::string BaseNameOf(const std::string& path);
// True when the path names a folder (or a link to one).
bool IsDirectory(const std::string& path);
// The path of the running flicpack executable.
std::string SelfPath();

// An output, chosen by what is at the path:
// - a regular file or nothing yet: written under a temporary name in the same folder and
//   renamed into place by Commit(), so that the path only ever holds a whole file; an
//   existing file keeps its permission bits (and, where allowed, its owner);
// - a symbolic link: the same for the file it names, the link itself left alone;
// - a character device, a FIFO, or "-" (standard output): written straight into it.
// Destroyed without Commit(), it removes its temporary file; so does an interrupting
// signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE). A failed write is a Failure naming the path.
class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(const void* data, size_t size);
  void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
  // The file can be run: a new one gets mode 0777 before the umask, an existing one keeps
  // its bits and gains the run bit wherever it has the read bit.
  void SetExecutable() { executable_ = true; }
  // Without a sync the file is still renamed only when complete, but a power failure
  // right after may lose it; for the many small files of one export.
  void SkipSync() { sync_ = false; }
  // Writes what is buffered and puts the file in place (or ends the stream).
  void Commit();
  // A file (under its temporary name) can be written out of order; a device, a FIFO or
  // standard output cannot.
  bool Seekable() const { return !streaming_; }
  // Where the next Write goes, from the file's start; only when Seekable().
  void Seek(uint64_t offset);
  // Reads back what was written so far, from `offset`, without moving where the next Write
  // goes: for writers that rearrange their output once it is complete. Only when
  // Seekable(); returns the bytes read, fewer than `size` only at the end.
  size_t ReadAt(uint64_t offset, void* data, size_t size);

 private:
  void Flush();
  void WriteOut(const uint8_t* p, size_t size);
  [[noreturn]] void Fail(const std::string& why);
  void Discard();
  std::string path_;    // as the user named it
  std::string target_;  // the file the links lead to
  std::string temp_;
  int fd_ = -1;
  int slot_ = -1;
  bool streaming_ = false;
  bool existed_ = false;
  mode_t old_mode_ = 0;
  uid_t old_uid_ = 0;
  gid_t old_gid_ = 0;
  bool executable_ = false;
  bool sync_ = true;
  std::vector<uint8_t> buffer_;
};

// The name this writer had first; the behaviour above is the same.
using AtomicFile = OutputFile;

// A folder that a run writes numbered files into. An existing folder that holds anything
// is refused unless `force`, which removes the files named like the ones this run writes
// (`numbered` says which those are) and nothing else. A folder this run created is removed
// again when the run ends (normally, by a failure, or by a signal) with nothing in it.
class OutputDirectory {
 public:
  using Numbered = bool (*)(const std::string& name);
  OutputDirectory(std::string path, bool force, Numbered numbered);
  ~OutputDirectory();
  OutputDirectory(const OutputDirectory&) = delete;
  OutputDirectory& operator=(const OutputDirectory&) = delete;
  const std::string& Path() const { return path_; }

 private:
  void RemoveParents();  // those made, when empty

  std::string path_;
  bool created_ = false;
  int slot_ = -1;
  std::vector<std::pair<std::string, int>> parents_;  // folders made above it, and their slots
};

// Removes a temporary file (and forgets it) also when a signal ends the program.
int RegisterTemporary(const std::string& path);
void ForgetTemporary(int slot);
// Removes a folder (when it is empty by then) also when a signal ends the program.
int RegisterTemporaryFolder(const std::string& path);
// Holds back the signals that end the program while it lives (in the thread that makes
// it; flicpack makes its temporaries before it starts any other thread): a temporary file
// or folder is made and registered under it, so that no signal can come between the two
// and leave the file behind, unknown to the handler. A held signal takes effect after.
class CleanupSignalsHeld {
 public:
  CleanupSignalsHeld();
  ~CleanupSignalsHeld();
  CleanupSignalsHeld(const CleanupSignalsHeld&) = delete;
  CleanupSignalsHeld& operator=(const CleanupSignalsHeld&) = delete;

 private:
  sigset_t old_;
};

// Installs the signal handlers that remove registered temporary files (and empty folders
// made by the run) before the program ends by the signal, and turns a write past the
// file-size limit into a failed write (EFBIG) instead of a signal.
void InstallCleanupHandlers();

}  // namespace flicpack
