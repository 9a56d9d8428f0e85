// The export module's output: OutputFile as FFmpeg's AVIOContext, and the changes made
// to the first bytes of what the muxer writes (write/header_patches.h).
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "write/header_patches.h"

struct AVFormatContext;
struct AVIOContext;
struct AVDictionary;

namespace flicpack {

class OutputFile;

// OutputFile as FFmpeg's output: its position and size are tracked here, since FFmpeg
// asks for both. While a patch waits for its bytes, what is written is held back.
struct Sink {
  OutputFile* out = nullptr;
  int64_t position = 0, size = 0;
  std::exception_ptr error;
  HeaderPatch patch;
  std::vector<uint8_t> held;

  // The held bytes go out, patched or (when the patch never got what it looks for) not.
  void Release();
};

// FFmpeg's callbacks over a Sink (the opaque pointer): errors are kept in the sink and
// raised once FFmpeg has returned, so that no exception crosses its C frames.
int WritePacket(void* opaque, uint8_t* data, int size);
int64_t SeekPacket(void* opaque, int64_t offset, int whence);

// MP4's index goes in front of the frames once they are all written (faststart): the muxer
// then opens its output a second time to read the frames back while it moves them. That
// second opening is answered with a reader over the same file, which never moves where the
// writer stands. The muxer's opaque pointer is the Sink.
int OpenReadBack(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
int CloseReadBack(AVFormatContext* s, AVIOContext* pb);

}  // namespace flicpack
