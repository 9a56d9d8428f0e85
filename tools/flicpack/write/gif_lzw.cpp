#include "write/gif_lzw.h"

namespace flicpack {

void Lzw::Encode(const uint8_t* px, const uint8_t* alt, size_t n, int min_size, std::vector<uint8_t>& out) {
  if (child_.empty()) child_.assign(size_t(kMaxCode) << 8, 0);
  out_ = &out;
  out.push_back(uint8_t(min_size));
  block_ = out.size();
  out.push_back(0);
  acc_ = 0;
  acc_bits_ = 0;
  clear_ = 1 << min_size;
  min_size_ = min_size;
  next_ = clear_ + 2;
  Reset();
  Emit(clear_);
  if (n > 0) {
    int cur = px[0];
    for (size_t i = 1; i < n; ++i) {
      int k = px[i];
      int code = child_[size_t(cur) << 8 | k];
      const bool either = alt && alt[i] != px[i];
      if (either) {
        // Both values show the same: the one whose string goes on further.
        const int other = child_[size_t(cur) << 8 | alt[i]];
        if (code == 0 || (other != 0 && Reach(other, px, alt, i + 1, n) > Reach(code, px, alt, i + 1, n)))
          code = other;
      }
      if (code != 0) {
        cur = code;
        continue;
      }
      // The next string starts with whichever value the pixels after it follow further.
      if (either && Reach(alt[i], px, alt, i + 1, n) > Reach(k, px, alt, i + 1, n)) k = alt[i];
      Emit(cur);
      if (next_ >= kMaxCode) {
        Emit(clear_);
        Reset();
      } else {
        Insert(cur, k, next_++);
      }
      cur = k;
    }
    Emit(cur);
  }
  Emit(clear_ + 1);
  if (acc_bits_ > 0) PutByte(uint8_t(acc_));
  if (out[block_] != 0) out.push_back(0);
  Undo();
}

}  // namespace flicpack
