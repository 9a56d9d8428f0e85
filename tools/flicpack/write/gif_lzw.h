// The LZW coder of the GIF writer (write/gif_writer.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace flicpack {

// GIF's variable-length LZW, with the code-size steps and the table reset at 4095 codes
// that every decoder expects. A pixel may come with a second value that shows the same
// (an unchanged pixel: its colour or the transparent index); the encoder then takes
// whichever lets the string it is building, or the one it starts, go on further.
//
// The string table is direct: a code's children by colour, so that each pixel's look-up
// is one load from the previous code (a hash would have each wait on a multiplication
// and a miss probe again). The codes made since the last reset are undone at the next
// one and at the end, so the table is all empty between uses without being cleared whole.
class Lzw {
 public:
  void Encode(const uint8_t* px, const uint8_t* alt, size_t n, int min_size, std::vector<uint8_t>& out);

 private:
  static constexpr int kMaxCode = 4095;

  // How many of the pixels from i on (a few at most) the string of `code` goes on through,
  // taking either value where a pixel has two: a one-step choice between two strings
  // looks no further than its next pixel, and often takes the one that ends there.
  int Reach(int code, const uint8_t* px, const uint8_t* alt, size_t i, size_t n) const {
    constexpr int kDepth = 2;  // deeper looks made GIFs of the benchmark animations no smaller
    int r = 0;
    for (; r < kDepth && i < n; ++r, ++i) {
      int c = child_[size_t(code) << 8 | px[i]];
      if (c == 0 && alt[i] != px[i]) c = child_[size_t(code) << 8 | alt[i]];
      if (c == 0) break;
      code = c;
    }
    return r;
  }
  void Reset() {
    Undo();
    bits_ = min_size_ + 1;
    next_ = clear_ + 2;
    limit_ = 1 << bits_;
  }
  // Empties the entries of the codes made since the last reset.
  void Undo() {
    for (int code = clear_ + 2; code < next_; ++code) child_[made_[code]] = 0;
  }
  // No string has code 0 (the codes made start above the clear and end codes), so 0 is
  // "no such child".
  void Insert(int prefix, int k, int code) {
    const uint32_t at = uint32_t(prefix) << 8 | uint32_t(k);
    child_[at] = uint16_t(code);
    made_[code] = at;
  }
  void PutByte(uint8_t b) {
    std::vector<uint8_t>& out = *out_;
    if (out[block_] == 255) {
      block_ = out.size();
      out.push_back(0);
    }
    out.push_back(b);
    ++out[block_];
  }
  void Emit(int code) {
    acc_ |= uint32_t(code) << acc_bits_;
    acc_bits_ += bits_;
    while (acc_bits_ >= 8) {
      PutByte(uint8_t(acc_));
      acc_ >>= 8;
      acc_bits_ -= 8;
    }
    // The decoder widens its codes once its table reaches the next power of two.
    if (next_ >= limit_ && bits_ < 12) {
      ++bits_;
      limit_ = 1 << bits_;
    }
  }

  std::vector<uint8_t>* out_ = nullptr;
  size_t block_ = 0;
  uint32_t acc_ = 0;
  int acc_bits_ = 0;
  int clear_ = 0, min_size_ = 0, bits_ = 0, next_ = 0, limit_ = 0;
  std::vector<uint16_t> child_;      // [code << 8 | colour]: the child's code, or 0
  std::array<uint32_t, kMaxCode> made_;  // each code's entry in child_
};

}  // namespace flicpack
