#include "run/run.h"

#include <cstring>

namespace flicrun {

void KeepBlockInFrameData(ChunkReader& reader) {
  for (const LentBytes& lent : reader.Lent) std::memcpy(reader.FrameData.get(), lent.bytes, lent.count);
  reader.Lent.clear();
  reader.Block = reader.FrameData.get();
}

void LendBlock(ChunkReader& reader, const uint8_t* bytes, uint32_t count) {
  while (!reader.Lent.empty() && reader.Lent.back().count <= count) reader.Lent.pop_back();
  reader.Lent.push_back({bytes, count});
  reader.Block = bytes;
}

void ReleaseReplayCache(Run& run) {
  KeepBlockInFrameData(run.reader);
  // Taken out of the run before disposing, so that a refused dispose, whose report ends
  // the program, cannot lead back here to dispose of it again.
  std::unique_ptr<LargeArray> array = std::move(run.cache.Blocks);
  if (array) array->Dispose();
}

}  // namespace flicrun
