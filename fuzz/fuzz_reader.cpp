// The chunk reader and the replay cache under arbitrary request sequences.
//
// Input: a flags byte, the ordinal of a cache fetch to refuse (0 = none), the animation's
// length (3 bytes, little-endian), the animation, and then the requests. The animation is
// attached to a stand-in player, optionally followed by whole blocks of patterned filler so
// that small inputs still reach frames of several blocks. The requests are those a decoder
// and the dispatcher make; after each one the reader must stay inside its buffer, count
// exactly what it handed out, and hand out the file's own bytes wherever the file defines
// them: within the current frame when reading from the file, anywhere in the stream from the
// second frame on when reading from the cache. At the end the cache is released, twice, and
// must have given all of its memory back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "support/memory_platform.h"
#include "source/chunk_reader.h"
#include "source/headers.h"
#include "source/replay_cache.h"
#include "run/run.h"

namespace flicrun::robust {
namespace {

[[noreturn]] void Fail(const char* what, long long a = 0, long long b = 0) {
  std::fprintf(stderr, "reader fuzz: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t Word() { return Byte() | uint32_t(Byte()) << 8; }
  uint32_t Long() { return Word() | Word() << 16; }
  const uint8_t* Take(size_t n, size_t& got) {
    got = std::min(n, size_ - std::min(pos_, size_));
    const uint8_t* p = data_ + std::min(pos_, size_);
    pos_ += got;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// What the stream must deliver at each position.
class Oracle {
 public:
  explicit Oracle(const std::vector<uint8_t>& file) : file_(file) {}

  // File mode: the frame at `position` was loaded; its data follows its header.
  void FileFrame(uint32_t position, int32_t size) {
    cache_ = false;
    base_ = uint64_t(position) + 16;
    offset_ = 0;
    end_ = size > 16 ? uint64_t(size) - 16 : 0;
  }
  // Cache mode: the stream starts at the second frame; `offset` bytes of it are used.
  void CacheStream(uint32_t second_frame, uint64_t offset) {
    cache_ = true;
    base_ = second_frame;
    offset_ = offset;
  }
  uint64_t Offset() const { return offset_; }

  // How many of the n bytes from stream offset `at` on the file defines.
  uint64_t Defined(uint64_t at, uint64_t n) const {
    uint64_t limit = n;
    if (!cache_) limit = at >= end_ ? 0 : std::min(limit, end_ - at);
    uint64_t p = base_ + at;
    limit = p >= file_.size() ? 0 : std::min<uint64_t>(limit, file_.size() - p);
    return limit;
  }
  void Handed(const uint8_t* bytes, uint32_t n, const char* op) {
    uint64_t defined = Defined(offset_, n);
    const uint8_t* want = file_.data() + base_ + offset_;
    if (defined && std::memcmp(bytes, want, defined) != 0) {
      uint64_t i = 0;
      while (bytes[i] == want[i]) ++i;
      Fail(op, (long long)(offset_ + i), bytes[i]);
    }
    offset_ += n;
  }
  void Skipped(uint64_t n) { offset_ += n; }

 private:
  const std::vector<uint8_t>& file_;
  bool cache_ = false;
  uint64_t base_ = 0, offset_ = 0, end_ = 0;
};

void CheckBuffer(const Run& run) {
  const ChunkReader& r = run.reader;
  if (r.BufferLimit < 0 || r.BufferLimit > kFrameDataSize) Fail("BufferLimit", r.BufferLimit);
  if (r.BufferPos < 0 || r.BufferPos > r.BufferLimit) Fail("BufferPos", r.BufferPos, r.BufferLimit);
  if (run.cache.CacheInUse && r.BufferLimit != kFrameDataSize) Fail("cache BufferLimit", r.BufferLimit);
}

class Session {
 public:
  Session(Run& run, const std::vector<uint8_t>& file) : run_(run), oracle_(file), file_(file) {}

  void LoadNext(bool first) {
    PlayerState& p = run_.player;
    if (!first) {
      // The end of DecodeFrame: the rest of the frame is skipped, the frame advances.
      Fold();
      if (frame_consumed_ < run_.frame.Size) Skip(uint32_t(run_.frame.Size - frame_consumed_));
      if (++p.FrameIndex > int32_t(run_.header.FrameCount)) {
        p.FrameIndex = 1;
        ++p.PassCount;
      }
    }
    uint64_t stream_at = oracle_.Offset();
    if (p.FrameIndex == 1) stream_at = 0;
    LoadFrame(run_);
    CheckBuffer(run_);
    if (run_.cache.CacheInUse) {
      CheckHeader(uint64_t(run_.positions.SecondFramePosition) + stream_at);
      oracle_.CacheStream(run_.positions.SecondFramePosition, stream_at + 16);
    } else {
      uint32_t at = p.FrameIndex == 0 ? run_.positions.FirstFramePosition
                                      : run_.positions.PreviousFramePosition;
      CheckHeader(at);
      oracle_.FileFrame(at, run_.frame.Size);
    }
    run_.reader.ChunkConsumed = 0;
    frame_consumed_ = 16;
  }

  void Step(Input& in) {
    ChunkReader& r = run_.reader;
    // The harness keeps the frame's count itself, wide, so that its own long request
    // sequences cannot overflow the reader's 32-bit counts.
    if (r.ChunkConsumed > 0x40000000) Fold();
    int32_t before = r.ChunkConsumed;
    uint32_t n = 0;
    switch (in.Byte() % 10) {
      case 0: {
        uint8_t b = ReadByte(run_);
        oracle_.Handed(&b, 1, "ReadByte");
        n = 1;
        break;
      }
      case 1: {
        uint16_t w = ReadWord(run_);
        uint8_t b[2] = {uint8_t(w), uint8_t(w >> 8)};
        oracle_.Handed(b, 2, "ReadWord");
        n = 2;
        break;
      }
      case 2:
        n = in.Word();
        ReadBlock(run_, block_.data(), n);
        oracle_.Handed(block_.data(), n, "ReadBlock");
        break;
      case 3:
        n = in.Word();
        Skip(n);
        break;
      case 4:
        // The far skips of the dispatcher and of large skipped chunks.
        n = in.Long() & 0x3FFFFFFF;
        Skip(n);
        break;
      case 5: {
        uint16_t offset = uint16_t(in.Word());
        n = in.Word();
        ReadBlockToWindow(run_, offset, n);
        const uint8_t* window = run_.platform.video.Window().Base();
        uint32_t first = std::min<uint32_t>(n, ScreenWindow::kSize - offset);
        std::memcpy(block_.data(), window + offset, first);
        std::memcpy(block_.data() + first, window, n - first);
        // A block longer than the window overwrites its own start; only the last 64 KiB
        // are there to compare.
        if (n <= ScreenWindow::kSize) oracle_.Handed(block_.data(), n, "ReadBlockToWindow");
        break;
      }
      case 6:
        // Callers refill only when they stand at the limit.
        if (r.BufferPos == r.BufferLimit) {
          RefillBuffer(run_);
        }
        break;
      case 7:
        if (FrameInBuffer(run_) &&
            !(int64_t(r.BufferPos) + int64_t(run_.frame.Size) - 16 < int64_t(r.BufferLimit)))
          Fail("FrameInBuffer", r.BufferPos, run_.frame.Size);
        break;
      case 8:
        LoadNext(false);
        return;
      case 9: {
        // A chunk header, as the dispatcher takes it.
        Fold();
        uint8_t header[6];
        ReadBlock(run_, header, 6);
        oracle_.Handed(header, 6, "chunk header");
        r.ChunkConsumed = 6;
        CheckBuffer(run_);
        return;
      }
    }
    CheckBuffer(run_);
    if (int64_t(r.ChunkConsumed) - before != int64_t(n)) Fail("ChunkConsumed", r.ChunkConsumed - before, n);
  }

 private:
  void Fold() {
    frame_consumed_ += run_.reader.ChunkConsumed;
    run_.reader.ChunkConsumed = 0;
  }
  void Skip(uint32_t n) {
    SkipBytes(run_, n);
    oracle_.Skipped(n);
  }
  void CheckHeader(uint64_t at) {
    if (at + 16 > file_.size()) return;
    if (std::memcmp(run_.frame.raw.data(), file_.data() + at, 16) != 0) Fail("frame header", (long long)at);
  }

  Run& run_;
  Oracle oracle_;
  const std::vector<uint8_t>& file_;
  std::vector<uint8_t> block_ = std::vector<uint8_t>(65536);
  int64_t frame_consumed_ = 16;
};

}  // namespace
}  // namespace flicrun::robust

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace flicrun;
  using namespace flicrun::robust;
  Input in(data, size);
  uint8_t flags = in.Byte();
  uint8_t refuse_fetch = in.Byte();
  uint32_t length = in.Byte() | uint32_t(in.Byte()) << 8 | uint32_t(in.Byte()) << 16;
  size_t got = 0;
  const uint8_t* animation = in.Take(length, got);

  MemoryDos dos;
  std::vector<uint8_t> body(animation, animation + got);
  // Filler: up to three whole blocks and some, each byte telling where it lies.
  static const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> p(3 * 50000 + 3 * 4099);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 131 + (i >> 8));
    return p;
  }();
  size_t filler = size_t((flags >> 2) & 3) * 50000 + ((flags >> 4) & 3) * 4099;
  body.insert(body.end(), pattern.begin(), pattern.begin() + long(filler));
  dos.file = AttachToPlayer(body.data(), body.size(), flags & 0x40 ? 3 : 64);
  NoWaitConsole console(dos);
  // The adapter only gives ReadBlockToWindow its window; one for all inputs saves setting
  // up 2 MiB of video memory on every run.
  static PcDisplay display;
  HeapArrays arrays;
  arrays.refuse_create = flags & 0x02;
  arrays.refuse_fetch_at = refuse_fetch;
  Platform platform{dos, console, display, arrays, {}};
  Run run(platform);
  run.options.NoCache = flags & 0x01;

  try {
    OpenAttachedAnimation(run);
    ApplyFirstFrameRule(run);
    Session session(run, dos.file);
    session.LoadNext(true);
    while (!in.Empty()) session.Step(in);
    // The end of play gives the cache's memory back, and a second release does no harm.
    ReleaseReplayCache(run);
    ReleaseReplayCache(run);
    if (arrays.bytes_held != 0) Fail("cache memory kept after its release", (long long)arrays.bytes_held);
  } catch (const ProgramEnd&) {
    // A bad frame header, a refused fetch: the player's own endings.
  }
  return 0;
}
