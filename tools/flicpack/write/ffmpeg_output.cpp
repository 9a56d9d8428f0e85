#include "write/ffmpeg_output.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>
#include <new>

#include "services/files.h"

namespace flicpack {

namespace {

// Keeps the failure being handled unless one came before it: once the output has failed,
// FFmpeg goes on writing, seeking and reading it back, and each of those fails too, on a
// file already closed; the first failure is the one that says why.
void KeepFirst(std::exception_ptr& error) {
  if (!error) error = std::current_exception();
}

// Where a seek of FFmpeg's goes from `position` in a file of `size` bytes; -1 for none.
int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, int whence) {
  return whence == SEEK_SET   ? offset
         : whence == SEEK_CUR ? position + offset
         : whence == SEEK_END ? size + offset
                              : -1;
}

// MP4's index goes in front of the frames once they are all written (faststart): the muxer
// then opens its output a second time to read the frames back while it moves them. That
// second opening is answered with a reader over the same file, which never moves
// where the writer stands.
struct ReadBack {
  OutputFile* out = nullptr;
  int64_t position = 0, size = 0;
  std::exception_ptr* error = nullptr;
};

int ReadBackPacket(void* opaque, uint8_t* data, int size) {
  auto* r = static_cast<ReadBack*>(opaque);
  size_t n = 0;
  try {
    n = r->out->ReadAt(uint64_t(r->position), data, size_t(size));
  } catch (...) {
    KeepFirst(*r->error);
    return AVERROR(EIO);
  }
  if (n == 0) return AVERROR_EOF;
  r->position += int64_t(n);
  return int(n);
}

int64_t ReadBackSeek(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<ReadBack*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return r->size;
  int64_t target = SeekTarget(r->position, r->size, offset, whence);
  if (target < 0) return AVERROR(EINVAL);
  r->position = target;
  return target;
}


}  // namespace

void Sink::Release() {
  patch = nullptr;
  std::vector<uint8_t> bytes = std::move(held);
  held.clear();
  if (!bytes.empty()) out->Write(bytes.data(), bytes.size());
}

int WritePacket(void* opaque, uint8_t* data, int size) {
  auto* sink = static_cast<Sink*>(opaque);
  try {
    if (sink->patch) {
      sink->held.insert(sink->held.end(), data, data + size);
      if (sink->patch(sink->held) == Patched::kDone) sink->Release();
    } else {
      sink->out->Write(data, size_t(size));
    }
  } catch (...) {
    KeepFirst(sink->error);
    return AVERROR(EIO);
  }
  sink->position += size;
  sink->size = std::max(sink->size, sink->position);
  return size;
}

int64_t SeekPacket(void* opaque, int64_t offset, int whence) {
  auto* sink = static_cast<Sink*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return sink->size;
  int64_t target = SeekTarget(sink->position, sink->size, offset, whence);
  if (target < 0) return AVERROR(EINVAL);
  try {
    if (sink->patch) sink->Release();  // the bytes held are where they go before the seek
    sink->out->Seek(uint64_t(target));
  } catch (...) {
    KeepFirst(sink->error);
    return AVERROR(EIO);
  }
  sink->position = target;
  return target;
}

int OpenReadBack(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
  auto* sink = static_cast<Sink*>(s->opaque);
  // Only reading what was written is offered: nothing else is ever opened by name.
  if (!sink || (flags & AVIO_FLAG_WRITE)) return AVERROR(EPERM);
  constexpr int kBuffer = 1 << 16;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  auto* reader = new (std::nothrow) ReadBack{sink->out, 0, sink->size, &sink->error};
  AVIOContext* io = buffer && reader ? avio_alloc_context(buffer, kBuffer, 0, reader, ReadBackPacket,
                                                          nullptr, ReadBackSeek)
                                     : nullptr;
  if (!io) {
    av_free(buffer);
    delete reader;
    return AVERROR(ENOMEM);
  }
  *pb = io;
  return 0;
}

int CloseReadBack(AVFormatContext*, AVIOContext* pb) {
  if (!pb) return 0;
  delete static_cast<ReadBack*>(pb->opaque);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  return 0;
}

}  // namespace flicpack
