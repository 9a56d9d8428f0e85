#include "run/run.h"

namespace flicrun {

void ReleaseReplayCache(Run& run) {
  // Taken out of the run before disposing, so that a refused dispose, whose report ends
  // the program, cannot lead back here to dispose of it again.
  std::unique_ptr<LargeArray> array = std::move(run.cache.Blocks);
  if (array) array->Dispose();
}

}  // namespace flicrun
