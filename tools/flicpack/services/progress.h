// A progress bar on stderr, drawn only when stderr is a terminal. It is drawn through a
// copy of stderr taken when it starts: an encoder on another thread may meanwhile have
// stderr itself pointed elsewhere, to keep its messages (write/ffmpeg_messages.h).
#pragma once

#include <cstdint>
#include <string>

namespace flicpack {

class Progress {
 public:
  Progress(std::string label, uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  void Update(uint64_t done);
  void Done();

 private:
  std::string label_;
  uint64_t total_;
  int fd_ = -1;  // the terminal, while shown
  int last_permille_ = -1;
  void Draw(const char* text, int length);
};

}  // namespace flicpack
