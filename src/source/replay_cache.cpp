#include "source/replay_cache.h"

#include <utility>

#include "run/messages.h"

namespace flicrun {

void BuildReplayCache(Run& run) {
  ReplayCache& cache = run.cache;
  ChunkReader& r = run.reader;
  const uint32_t start = run.positions.SecondFramePosition;

  uint32_t length = 0;
  run.file->Length(length);
  // A second frame that starts beyond the end of the file (a first frame whose Size runs
  // past it) leaves nothing to keep: no blocks, so the run stays with the file instead of
  // taking the wrapped-round difference as the size of the cache.
  uint32_t rest = length > start ? length - start : 0;
  uint32_t blocks = rest / uint32_t(kFrameDataSize) + (rest % uint32_t(kFrameDataSize) > 0 ? 1 : 0);
  cache.BlockCount = uint16_t(blocks);

  std::unique_ptr<LargeArray> array =
      run.platform.arrays.CreateExtended(cache.BlockCount, 1, uint32_t(kFrameDataSize));
  if (!array) return;  // silently: the rest of the run reads the file
  array->SetErrorHandler([&run](uint8_t kind, uint16_t code, std::string_view text) {
    LargeArrayErrorHandler(run, kind, code, text);
  });
  cache.Blocks = std::move(array);
  cache.CacheInUse = true;

  run.file->Seek(start);
  KeepBlockInFrameData(r);
  for (uint16_t i = 0; i < cache.BlockCount; ++i) {
    uint32_t got = 0;
    // A short read at the end of the file leaves the tail of FrameData as it was; that is
    // stored with the rest and never handed out for a well-formed animation.
    run.file->Read(r.FrameData.get(), uint32_t(kFrameDataSize), got);
    cache.Blocks->Store(i, r.FrameData.get());
  }
}

void FetchBlock(Run& run, uint16_t index) {
  ReplayCache& cache = run.cache;
  if (!cache.Blocks) {
    // The array is gone (released) or never was: the same as a fetch the driver refuses.
    LargeArrayErrorHandler(run, 10, kLargeArrayStoreFetchError, "");
  }
  ChunkReader& r = run.reader;
  const uint8_t* lent = nullptr;
  if (cache.Blocks->FetchInPlace(index, lent)) return LendBlock(r, lent, uint32_t(kFrameDataSize));
  KeepBlockInFrameData(r);
  cache.Blocks->Fetch(index, r.FrameData.get());
}

}  // namespace flicrun
