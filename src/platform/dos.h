// Operating-system services the player needs: its own path and arguments, read-only access
// to its own file, the time of day and the country case map. Providers: host/ (Linux) and the
// test platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace flicrun {

// DOS error codes the file services report (0 means success).
enum DosError : uint16_t {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosInvalidHandle = 6,
  kDosDiskReadError = 100,  // also a short read where a full one is required
};

// A file opened for reading only. Positions are byte offsets.
class DosFile {
 public:
  virtual ~DosFile() = default;
  // Each returns a DOS error code, 0 on success.
  virtual uint16_t Length(uint32_t& length) = 0;
  virtual uint16_t Position(uint32_t& position) = 0;
  virtual uint16_t Seek(uint32_t position) = 0;
  // Reads up to `count` bytes; `got` receives what arrived. A read at the end of the file
  // delivers fewer bytes and leaves the rest of `dest` as it was.
  virtual uint16_t Read(uint8_t* dest, uint32_t count, uint32_t& got) = 0;
  // Where the file is held in memory: lends its next `count` bytes, all there, and moves
  // on past them as Read would, so that a reader takes them where they are instead of
  // copying them out. False (nothing done) for a file on a disk or when fewer are left.
  // The bytes stay as they are while the file's memory lasts.
  virtual bool ReadInPlace(uint32_t /*count*/, const uint8_t*& /*where*/) { return false; }
};

class Dos {
 public:
  virtual ~Dos() = default;
  // Full path of the running program file.
  virtual std::string ProgramPath() = 0;
  // The command-line arguments, without the program name.
  virtual std::vector<std::string> Arguments() = 0;
  // Opens a file read-only, shared. On failure returns nullptr and sets `error`.
  virtual std::unique_ptr<DosFile> OpenRead(const std::string& path, uint16_t& error) = 0;
  // Milliseconds since local midnight, 0 to 86399999. Moves in steps of at most 10 ms.
  virtual uint32_t MillisecondsSinceMidnight() = 0;
  // Upper-case equivalents of the characters 128 to 165 (38 entries).
  virtual const uint8_t* CountryCaseMap() = 0;
};

// The code page 437 upper-case map of the characters 128 to 165, for providers that have no
// country information of their own.
const uint8_t* CodePage437CaseMap();

}  // namespace flicrun
