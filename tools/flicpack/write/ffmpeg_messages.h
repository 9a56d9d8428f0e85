// FFmpeg's and its encoders' messages, kept for the one line flicpack prints: the export
// module's (write/ffmpeg_encoder.cpp).
#pragma once

#include <string>

namespace flicpack {

// Routes FFmpeg's log to the last-error store (once).
void QuietFfmpeg();

// While one lives, what is written to stderr goes to a file in memory; its error lines
// ("x264 [error]: ...") become the last error when it ends.
class EncoderStderr {
 public:
  EncoderStderr();
  ~EncoderStderr();
  EncoderStderr(const EncoderStderr&) = delete;
  EncoderStderr& operator=(const EncoderStderr&) = delete;

 private:
  int file_ = -1, saved_ = -1;
};

// A call into the encoder, with its stderr kept: what it wrote there is the last error by
// the time the call's result is checked.
template <typename Call>
int Encoder(Call call) {
  EncoderStderr kept;
  return call();
}

// FFmpeg's words for an error code, with the last error logged since (which it clears).
std::string ErrorText(int code);

}  // namespace flicpack
