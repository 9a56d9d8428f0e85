#include "write/ffmpeg_messages.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace flicpack {

namespace {
// FFmpeg's own messages would reach stderr unprefixed and several lines long; the last
// error it logs is kept instead, to end the one line flicpack prints. x264 reports through
// FFmpeg's log once it has an encoder, but what fails before (an allocation while the
// encoder opens, above all) it writes to stderr itself, whatever its log level: around
// the encoder's calls stderr is a file in memory, and an error found there is kept too.
std::mutex g_log_mutex;
std::string g_last_error;
constexpr const char* kOutOfMemory = "out of memory";

void KeepLastError(void*, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  vsnprintf(line, sizeof line, format, args);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (!text.empty()) g_last_error = text;
}

}  // namespace

void QuietFfmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(KeepLastError); });
}

EncoderStderr::EncoderStderr() {
  static const int file = memfd_create("flicpack-encoder-messages", MFD_CLOEXEC);
  // Emptied and rewound, so that what this call writes starts the file, where it is read.
  if (file < 0 || ftruncate(file, 0) != 0 || lseek(file, 0, SEEK_SET) != 0) return;
  std::fflush(stderr);
  saved_ = dup(2);
  if (saved_ < 0) return;
  if (dup2(file, 2) < 0) {
    close(saved_);
    saved_ = -1;
    return;
  }
  file_ = file;
}

EncoderStderr::~EncoderStderr() {
  if (file_ < 0) return;
  std::fflush(stderr);
  dup2(saved_, 2);
  close(saved_);
  char text[4096];
  ssize_t n = pread(file_, text, sizeof text - 1, 0);
  if (n <= 0) return;
  std::string all(text, size_t(n)), error;
  for (size_t at = 0; at < all.size();) {
    size_t end = std::min(all.find('\n', at), all.size());
    std::string line = all.substr(at, end - at);
    at = end + 1;
    size_t mark = line.find("[error]: ");
    if (mark != std::string::npos) error = line.substr(mark + 9);
  }
  if (error.empty()) return;
  if (error.rfind("malloc of size", 0) == 0) error = kOutOfMemory;
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_last_error = error;
}

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::string why = text;
  // "Generic error in an external library (out of memory)" says less than its last words.
  if (g_last_error == kOutOfMemory) why = kOutOfMemory;
  else if (!g_last_error.empty()) why += " (" + g_last_error + ")";
  g_last_error.clear();
  return why;
}


}  // namespace flicpack
