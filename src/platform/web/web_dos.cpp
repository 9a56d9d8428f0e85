/*
 * Serves a player's DOS requests from memory. Arguments are split from one string beforehand and
 * handed to the constructor; opening the program path then yields a read-only view of the
 * animation bytes plus a four-byte trailer. Each opened file keeps its own position but shares
 * those bytes, so they must outlive it. Time of day is computed from the supplied clock on each
 * call.
 */
#include "platform/web/web_dos.h"

#include <cmath>

#include <algorithm>
#include <cstring>

namespace flicrun {

std::vector<std::string> SplitPageCommandLine(std::string_view command_line) {
  std::vector<std::string> arguments;
  std::string current;
  auto finish = [&] {
    // Dropping empty pieces lets blanks run together or precede a slash: "A  /S0/L2" gives "A",
    // "/S0", "/L2".
    if (!current.empty()) arguments.push_back(std::move(current));
    current.clear();
  };
  for (char c : command_line) {
    if (c == ' ') {
      finish();
      continue;
    }
    if (c == '/') finish();
    current += c;
  }
  finish();
  return arguments;
}

namespace {

// The animation and, after it, the four bytes of a trailer that holds offset 0: the file
// the player finds itself in, with no copy of the animation.
class AttachedFile : public DosFile {
 public:
  explicit AttachedFile(std::span<const uint8_t> animation) : animation_(animation) {}
  uint16_t Length(uint32_t& length) override {
    length = Size();
    return kDosOk;
  }
  uint16_t Position(uint32_t& position) override {
    position = position_;
    return kDosOk;
  }
  uint16_t Seek(uint32_t position) override {
    // A position past the end is accepted; Read then succeeds with got at 0.
    position_ = position;
    return kDosOk;
  }
  uint16_t Read(uint8_t* dest, uint32_t count, uint32_t& got) override {
    got = 0;
    if (position_ < animation_.size()) {
      got = uint32_t(std::min<uint64_t>(count, animation_.size() - position_));
      std::memcpy(dest, animation_.data() + position_, got);
    }
    // The trailer's bytes are all zero.
    const uint32_t at = position_ + got;
    // One read may cross into the trailer: with 10 animation bytes, position 8 and count 10, it
    // copies 2, adds 4 zeros and returns 6.
    if (got < count && at >= animation_.size() && at < Size()) {
      uint32_t zeros = std::min(count - got, Size() - at);
      std::memset(dest + got, 0, zeros);
      got += zeros;
    }
    position_ += got;
    return kDosOk;
  }

 private:
  uint32_t Size() const { return uint32_t(animation_.size() + 4); }
  std::span<const uint8_t> animation_;
  uint32_t position_ = 0;
};

}  // namespace

WebDos::WebDos(std::span<const uint8_t> animation, std::vector<std::string> arguments,
               std::function<double()> monotonic_ms, double monotonic_at_start,
               double ms_of_day_at_start)
    : animation_(animation),
      arguments_(std::move(arguments)),
      monotonic_ms_(std::move(monotonic_ms)),
      monotonic_at_start_(monotonic_at_start),
      ms_of_day_at_start_(ms_of_day_at_start) {
}

std::unique_ptr<DosFile> WebDos::OpenRead(const std::string& path, uint16_t& error) {
  if (path != kProgramPath) {
    error = kDosFileNotFound;
    return nullptr;
  }
  error = kDosOk;
  return std::make_unique<AttachedFile>(animation_);
}

uint32_t WebDos::MillisecondsSinceMidnight() {
  constexpr double kMsPerDay = 86400000;
  double elapsed = monotonic_ms_() - monotonic_at_start_;
  if (!(elapsed > 0)) elapsed = 0;  // also NaN
  // Wraps at midnight: a start of 86399000 plus 2500 elapsed gives 1500.
  double ms = std::fmod(std::floor(ms_of_day_at_start_ + elapsed), kMsPerDay);
  // fmod keeps the sign of its dividend, and converting a negative or NaN double to uint32_t is
  // undefined.
  if (!(ms >= 0)) ms = 0;
  return uint32_t(ms);
}

}  // namespace flicrun
