// The chunk decoders of the flic reader: each chunk's data into the picture the reader
// keeps, at any picture size and depth. Every decoder reads through a Cursor bounded by its
// chunk and writes through the Canvas, clipped to the picture's lines, so no size, count or
// position in the file can move either outside its buffer. Internal to the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "flic/chunks.h"

namespace flicrun::encode::decoding {

// Bytes of one chunk, read front to back. A read past the end yields zeros and marks the
// cursor short; decoders test Short() once per line or packet and stop.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes)
      : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  uint8_t Byte() {
    if (at_ == end_) {
      short_ = true;
      return 0;
    }
    return *at_++;
  }
  uint16_t Word() {
    const uint8_t* p = Take(2);
    return p ? uint16_t(p[0] | p[1] << 8) : 0;
  }
  // The next n bytes, or nullptr (and short) when the chunk holds fewer.
  const uint8_t* Take(size_t n) {
    if (size_t(end_ - at_) < n) {
      short_ = true;
      at_ = end_;
      return nullptr;
    }
    const uint8_t* p = at_;
    at_ += n;
    return p;
  }
  bool Short() const { return short_; }
  size_t Remaining() const { return size_t(end_ - at_); }
  const uint8_t* Here() const { return at_; }
  void MoveTo(const uint8_t* p) { at_ = p; }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  bool short_ = false;
};

// The picture as the decoders write it: pixels of `size` bytes, every write clipped to
// the picture's lines. The picture has 16 bytes after it that the decoders may load and
// store back unchanged (short runs are merged into 16 bytes at a time: see
// FlicReader::kPictureSlack).
struct Canvas {
  uint8_t* data;
  uint32_t width;
  uint32_t height;
  uint32_t size;  // bytes a pixel
  uint8_t* Line(uint32_t y) const { return data + size_t(y) * width * size; }
  // Copies n pixels from `from` to (x, y), as far as they fall inside the picture.
  void Copy(uint32_t x, uint32_t y, const uint8_t* from, uint32_t n) const;
  // Writes one pixel n times from (x, y), as far as they fall inside the picture.
  void Fill(uint32_t x, uint32_t y, const uint8_t* pixel, uint32_t n) const;
};

// What a chunk decoder found: nothing, or why its data does not hold its picture.
struct Outcome {
  std::string damage;
  bool last_pixel = false;       // a word delta set a line's last pixel by its own word
  bool count_mismatch = false;   // a byte run's count byte is not the packets of its line
};

// Colours (4: 8-bit components; 11: 6-bit, widened as a DAC shows them).
Outcome DecodeColours(Cursor& in, Palette& palette, bool six_bit);
// Line delta (12), at the picture's own width.
Outcome DecodeLineDelta(Cursor& in, const Canvas& c);
// Word delta (7), with all three kinds of line word.
Outcome DecodeWordDelta(Cursor& in, const Canvas& c);
// Byte runs (15, and 25 with pixels of `c.size` bytes), filled to the picture's width.
Outcome DecodeByteRun(Cursor& in, const Canvas& c);
// Literal pictures (16, and 26 in direct colour).
Outcome DecodeCopy(Cursor& in, const Canvas& c);
// Direct-colour word delta (27).
Outcome DecodeDirectWordDelta(Cursor& in, const Canvas& c);

}  // namespace flicrun::encode::decoding
