// Large arrays of fixed-size elements kept outside the player's working memory; the
// replay cache lives in one. Provider: host/heap_arrays (the heap), with failure injection
// for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace flicrun {

// kind, code, text. Called on every failed operation of an array once set; does not return.
using LargeArrayErrorFn = std::function<void(uint8_t kind, uint16_t code, std::string_view text)>;

constexpr uint16_t kLargeArrayStoreFetchError = 12110;
constexpr uint16_t kLargeArrayDisposeError = 2112;

class LargeArray {
 public:
  virtual ~LargeArray() = default;
  virtual void SetErrorHandler(LargeArrayErrorFn handler) = 0;
  // Replaces element `row` (column 0) with element-size bytes from `source`.
  virtual void Store(uint16_t row, const uint8_t* source) = 0;
  // Copies element `row` (column 0) to `dest`; a row past the last is an error.
  virtual void Fetch(uint16_t row, uint8_t* dest) = 0;
  // Fetch without the copy, where the array can lend its memory: true when it took the
  // fetch, and then `where` is set to element `row`'s bytes, or left as it was when the
  // fetch fails as Fetch would. They stay there until the next Store or Dispose. False
  // (nothing done) where the array cannot lend: the caller fetches.
  virtual bool FetchInPlace(uint16_t /*row*/, const uint8_t*& /*where*/) { return false; }
  // Gives the memory back.
  virtual void Dispose() = 0;
};

class LargeArrayUnit {
 public:
  virtual ~LargeArrayUnit() = default;
  // An array of rows x columns elements of element_size bytes, or nullptr (silently) when
  // rows is 0 or the memory cannot be had.
  virtual std::unique_ptr<LargeArray> CreateExtended(uint16_t rows, uint16_t columns,
                                                     uint32_t element_size) = 0;
};

// The unit's error description line, without the line end: "Large array error: " and the
// text for code modulo 10000, or "Unknown error code" and that number.
std::string DescribeLargeArrayError(uint16_t code);

}  // namespace flicrun
