/*
 * Draws a one-line bar by rewriting it after a carriage return, and erases it in Done(), which the
 * destructor also calls.
 */
#include "services/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace flicpack {

// A total of 0 becomes 1, so Update() can divide by it.
Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(std::max<uint64_t>(total, 1)), shown_(isatty(2)) {}

Progress::~Progress() { Done(); }

void Progress::Update(uint64_t done) {
  if (!shown_) return;
  int permille = int(std::min<uint64_t>(done, total_) * 1000 / total_);
  // Redraws only when the thousandth changes, which keeps frequent calls cheap.
  if (permille == last_permille_) return;
  last_permille_ = permille;
  constexpr int kWidth = 30;
  int filled = permille * kWidth / 1000;
  std::fprintf(stderr, "\r%s [%.*s%*s] %llu/%llu", label_.c_str(), filled,
               "##############################", kWidth - filled, "",
               (unsigned long long)std::min(done, total_), (unsigned long long)total_);
  std::fflush(stderr);
}

void Progress::Done() {
  // A negative value means nothing is drawn, so repeated calls print nothing.
  if (!shown_ || last_permille_ < 0) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  last_permille_ = -1;
}

}  // namespace flicpack
