// The picture chunk of one frame, as small as the screen it plays on allows: every chunk
// type that screen takes is tried, each with its packets chosen line by line for the
// fewest bytes, and the smallest is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flic/format.h"

namespace flicrun::encode {

// The screen the player chooses for a picture, and so the chunk types it takes.
enum class TargetScreen {
  kVga320x200,  // 8-bit pictures of at most 320 x 200: byte run, line and word delta, literal
  kVesa8,       // larger 8-bit pictures: byte run, word delta, literal (never line delta)
  kDirect,      // 15/16- and 24-bit pictures: direct byte run and direct word delta
};

TargetScreen TargetScreenOf(uint16_t width, uint16_t height, uint16_t depth);

// A rectangle of a picture, in pixels and lines.
struct PictureArea {
  uint16_t x = 0, y = 0, width = 0, height = 0;
};

class FrameCoder {
 public:
  // pixels: indexed, 15-bit words or true colour (a flic's layouts). word_delta: whether
  // the 8-bit word delta may be used (not in FLI files, which other players read as FLI).
  FrameCoder(uint16_t width, uint16_t height, flic::PixelLayout pixels, TargetScreen screen,
             bool word_delta);

  // Appends the smallest whole chunk (header and payload) that turns `previous` into
  // `current` to `out` and returns its type; with previous == nullptr, a chunk that draws
  // the whole picture. Returns 0 and appends nothing when the pictures are equal.
  uint16_t Encode(const uint8_t* previous, const uint8_t* current, std::vector<uint8_t>& out);
  // The same, when the caller knows that outside `changed` the two pictures are equal: only
  // that area is compared, and the chunk is the one the call above appends. (A difference
  // outside it would be lost.)
  uint16_t Encode(const uint8_t* previous, const uint8_t* current, std::vector<uint8_t>& out,
                  const PictureArea& changed);

  // The payload of one chunk type (byte run, line delta, word delta or their direct-colour
  // kinds, as the screen has them) for pictures that differ; false when that type cannot
  // write them (a word delta where a line of odd width changes in every pixel: its words
  // would have to reach right of the picture).
  bool EncodeAs(uint16_t type, const uint8_t* previous, const uint8_t* current,
                std::vector<uint8_t>& payload);

 private:
  struct Packet {
    uint16_t start;  // first pixel
    uint16_t units;  // units written: pixels, or words of the 8-bit word delta
    bool fill;       // one unit repeated, else units copied
  };
  struct Format;

  bool ByteRun(const uint8_t* current, size_t limit, std::vector<uint8_t>& out);
  bool LineDelta(const uint8_t* previous, const uint8_t* current, size_t limit,
                 std::vector<uint8_t>& out);
  bool WordDelta(const uint8_t* previous, const uint8_t* current, size_t limit,
                 std::vector<uint8_t>& out);
  // Never more than the bytes a byte run of the picture takes; counting stops at `limit`.
  size_t ByteRunLowerBound(const uint8_t* current, size_t limit) const;
  // Marks the changed pixels of a line in changed_ and lists them in changes_; false when
  // there are none.
  bool MarkChanges(const uint8_t* previous, const uint8_t* row);

  // Packets of one line in `packets_`, writing the pixels marked in changed_ (a delta) or
  // all of them; false when no packing fits the format's counts.
  bool PackLine(const Format& format, const uint8_t* row);
  // The cheapest packets over pixels [lo, hi) that write every changed pixel in it,
  // appended to packets_.
  void PackRange(const Format& format, const uint8_t* row, int lo, int hi, int32_t header);
  template <int unit_pixels>
  void PackRangeOf(const Format& format, const uint8_t* row, int lo, int hi, int32_t header);
  int CountPackets(const Format& format) const;  // the empty packets of long skips too
  void AppendPackets(const Format& format, const uint8_t* row, std::vector<uint8_t>& out) const;

  // The area where the pictures being encoded may differ (the whole picture unless the
  // caller said otherwise): pixels [compare_x0_, compare_x1_) of lines [compare_y0_,
  // compare_y1_).
  int compare_x0_ = 0, compare_x1_ = 0, compare_y0_ = 0, compare_y1_ = 0;
  bool SameInArea(const uint8_t* previous, const uint8_t* current) const;

  uint16_t width_, height_;
  flic::PixelLayout pixels_;
  int pixel_size_;  // its bytes
  size_t row_bytes_;
  TargetScreen screen_;
  bool word_delta_;

  struct Stretch {
    int first, last;  // changed pixels
  };
  std::vector<Packet> packets_;
  std::vector<Stretch> stretches_;
  std::vector<uint8_t> changed_;  // per pixel of the line being packed
  std::vector<uint16_t> changes_;  // its changed pixels, left to right
  // Starts of packets that may reach the position being packed, in a queue whose front
  // holds the cheapest: positions only ever enter at the back, and one that is no cheaper
  // than a later one is never the best again.
  struct Starts {
    std::vector<int32_t> position, key;
    int head = 0, tail = 0;
    void Reset(size_t size) {
      if (position.size() < size) {
        position.resize(size);
        key.resize(size);
      }
      head = tail = 0;
    }
    void Push(int32_t at, int32_t k) {
      while (tail > head && key[tail - 1] >= k) --tail;
      position[tail] = at;
      key[tail] = k;
      ++tail;
    }
    void DropBefore(int32_t at) {
      while (head < tail && position[head] < at) ++head;
    }
    bool Empty() const { return head == tail; }
  };
  // Work arrays of the packing, one entry per pixel position of a line: the fewest bytes
  // to have written everything before it, how, and where that last packet started.
  std::vector<int32_t> free_;
  std::vector<uint8_t> free_from_;
  std::vector<uint16_t> packet_start_;
  std::vector<Starts> copies_, fills_;  // per class of positions
  std::vector<uint8_t> candidate_[3];
};

}  // namespace flicrun::encode
