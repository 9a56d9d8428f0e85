/*
 * Keeps each array in one heap block, with element `row` at row times the element size. Arrays
 * hold a reference to the unit that created them and update its shared counters, so the unit must
 * outlive them. A refused store, fetch or dispose goes to the array's error handler, if one is
 * set.
 */
#include "platform/host/heap_arrays.h"

#include <cstring>
#include <new>
#include <vector>

namespace flicrun {
namespace {

class HeapArray : public LargeArray {
 public:
  HeapArray(HeapArrays& unit, uint16_t rows, uint32_t element_size, std::unique_ptr<uint8_t[]> mem)
      : unit_(unit), rows_(rows), element_size_(element_size), mem_(std::move(mem)) {}
  ~HeapArray() override {
    // After a successful Dispose mem_ is null, so the bytes are not subtracted twice.
    if (mem_) unit_.bytes_held -= uint64_t(rows_) * element_size_;
  }

  void SetErrorHandler(LargeArrayErrorFn handler) override { handler_ = std::move(handler); }

  void Store(uint16_t row, const uint8_t* source) override {
    ++unit_.stores;
    // The count runs over all arrays of the unit and includes failed stores, so refuse_store_at =
    // 3 refuses the third call whichever array gets it.
    if (!mem_ || row >= rows_ || unit_.stores == unit_.refuse_store_at)
      return Fail(kLargeArrayStoreFetchError);
    std::memcpy(mem_.get() + uint64_t(row) * element_size_, source, element_size_);
  }
  void Fetch(uint16_t row, uint8_t* dest) override {
    if (const uint8_t* element = Take(row)) std::memcpy(dest, element, element_size_);
  }
  bool FetchInPlace(uint16_t row, const uint8_t*& where) override {
    if (!unit_.lend) return false;
    if (const uint8_t* element = Take(row)) where = element;
    // True even after a refusal: false would make the caller fetch again and report the error
    // twice.
    return true;
  }
  void Dispose() override {
    ++unit_.disposes;
    if (unit_.refuse_dispose) return Fail(kLargeArrayDisposeError);
    if (mem_) unit_.bytes_held -= uint64_t(rows_) * element_size_;
    mem_.reset();
  }

 private:
  // Element `row` for a fetch, counted and refused as asked; nullptr once refused.
  const uint8_t* Take(uint16_t row) {
    ++unit_.fetches;
    if (!mem_ || row >= rows_ || unit_.fetches == unit_.refuse_fetch_at) {
      Fail(kLargeArrayStoreFetchError);
      return nullptr;
    }
    return mem_.get() + uint64_t(row) * element_size_;
  }
  void Fail(uint16_t code) {
    if (handler_) handler_(10, code, "");
  }
  HeapArrays& unit_;
  uint16_t rows_;
  uint32_t element_size_;
  std::unique_ptr<uint8_t[]> mem_;
  LargeArrayErrorFn handler_;
};

}  // namespace

std::unique_ptr<LargeArray> HeapArrays::CreateExtended(uint16_t rows, uint16_t columns,
                                                       uint32_t element_size) {
  ++creates;
  if (refuse_create || rows == 0 || columns != 1 || element_size == 0) return nullptr;
  // Widened before multiplying: 50000 rows of 100000 bytes make 5000000000, too many for 32 bits.
  uint64_t bytes = uint64_t(rows) * element_size;
  std::unique_ptr<uint8_t[]> mem(new (std::nothrow) uint8_t[bytes]);
  if (!mem) return nullptr;
  bytes_held += bytes;
  return std::make_unique<HeapArray>(*this, rows, element_size, std::move(mem));
}

}  // namespace flicrun
