#include "run/run.h"

#include <cstring>

namespace flicrun {

void KeepBlockInFrameData(ChunkReader& reader) {
  if (reader.Block == reader.FrameData.get()) return;
  std::memcpy(reader.FrameData.get(), reader.Block, size_t(kFrameDataSize));
  reader.Block = reader.FrameData.get();
}

void ReleaseReplayCache(Run& run) {
  KeepBlockInFrameData(run.reader);
  // Taken out of the run before disposing, so that a refused dispose, whose report ends
  // the program, cannot lead back here to dispose of it again.
  std::unique_ptr<LargeArray> array = std::move(run.cache.Blocks);
  if (array) array->Dispose();
}

}  // namespace flicrun
