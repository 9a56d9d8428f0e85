// The large-array unit on the heap, with failures that tests can ask for.
#pragma once

#include <cstdint>

#include "platform/large_array.h"

namespace flicrun {

class HeapArrays : public LargeArrayUnit {
 public:
  std::unique_ptr<LargeArray> CreateExtended(uint16_t rows, uint16_t columns,
                                             uint32_t element_size) override;

  // Failure injection (tests): refuse every creation; refuse the store or fetch with this
  // ordinal (1 = the first, 0 = never); refuse the dispose.
  bool refuse_create = false;
  uint32_t refuse_store_at = 0;
  uint32_t refuse_fetch_at = 0;
  bool refuse_dispose = false;
  // Fetches lend the elements in place (false: tests of the copying form).
  bool lend = true;
  // Observed by tests.
  uint32_t creates = 0, stores = 0, fetches = 0, disposes = 0;
  uint64_t bytes_held = 0;
};

}  // namespace flicrun
