/*
 * Draws a one-line bar that overwrites itself. Update turns a count into thousandths and redraws
 * only when that figure changes; Done, which the destructor also runs, wipes the line.
 */
#include "services/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace flicpack {

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(std::max<uint64_t>(total, 1)) {
  // A failed copy leaves -1, which keeps the bar off.
  if (isatty(2)) fd_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
}

Progress::~Progress() {
  Done();
  if (fd_ >= 0) close(fd_);
}

void Progress::Draw(const char* text, int length) {
  if (length <= 0) return;
  std::fflush(stderr);  // what was written before it comes first
  for (int at = 0; at < length;) {
    ssize_t n = write(fd_, text + at, size_t(length - at));
    if (n <= 0) return;  // a bar is not worth failing over
    at += int(n);
  }
}

void Progress::Update(uint64_t done) {
  if (fd_ < 0) return;
  // 0 to 1000; the constructor raised a zero total to 1, so this can divide.
  int permille = int(std::min<uint64_t>(done, total_) * 1000 / total_);
  if (permille == last_permille_) return;
  last_permille_ = permille;
  constexpr int kWidth = 30;
  int filled = permille * kWidth / 1000;
  char text[512];
  int length = std::snprintf(text, sizeof text, "\r%s [%.*s%*s] %llu/%llu", label_.c_str(), filled,
                             "##############################", kWidth - filled, "",
                             (unsigned long long)std::min(done, total_), (unsigned long long)total_);
  // snprintf returns the untruncated length, which with a long label would send Draw past the
  // buffer.
  Draw(text, std::min<int>(length, int(sizeof text) - 1));
}

void Progress::Done() {
  if (fd_ < 0 || last_permille_ < 0) return;
  Draw("\r\033[K", 4);
  // A second Done then writes nothing, and a later Update draws afresh.
  last_permille_ = -1;
}

}  // namespace flicpack
