// Packets are chosen per line by a shortest path over pixel positions with three states:
// between packets, inside a copy and inside a fill. Each state keeps its cheapest way in
// (at equal cost the packet that goes on, so a line takes no more packets than it needs),
// so a line costs a few steps a pixel. Delta lines are packed only around their changes:
// a gap of more than kJoinGap unchanged pixels is never worth copying through, so the
// stretches on either side are packed on their own, unless a fill could run on through it.
#include "encode/frame_coder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "encode/flic_writer.h"

namespace flicrun::encode {
namespace {

constexpr int32_t kUnreachable = std::numeric_limits<int32_t>::max() / 4;
// Longest skip a packet's skip byte holds; longer gaps take empty packets.
constexpr int kLongestSkip = 255;
// The player takes line words below -1000 for something else than a skip on VESA screens.
constexpr int kLongestLineSkip = 1000;
// Unchanged pixels that separate two stretches packed on their own: copying through them
// costs more than starting another packet.
constexpr int kJoinGap = 8;

enum : uint8_t { kFromStart, kFromSkip, kFromCopy, kFromFill };

inline void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

inline bool SameBytes(const uint8_t* a, const uint8_t* b, int n) {
  switch (n) {
    case 1: return a[0] == b[0];
    case 2: return a[0] == b[0] && a[1] == b[1];
    case 3: return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
    default: return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
  }
}

}  // namespace

// How one chunk type packs a line.
struct FrameCoder::Format {
  int unit_pixels;  // pixels a unit covers: 2 for the words of the 8-bit word delta
  int unit_bytes;   // bytes a unit takes in the chunk
  int header;       // bytes of a packet besides its data
  int max_fill;     // units a fill packet writes at most
  int max_copy;     // units a copy packet writes at most
  bool delta;       // skips unchanged pixels (skip byte, copies counted positive)
  int max_packets;  // per line
};

TargetScreen TargetScreenOf(uint16_t width, uint16_t height, uint16_t depth) {
  if (depth == 15 || depth == 16 || depth == 24) return TargetScreen::kDirect;
  return width <= 320 && height <= 200 ? TargetScreen::kVga320x200 : TargetScreen::kVesa8;
}

FrameCoder::FrameCoder(uint16_t width, uint16_t height, int pixel_size, TargetScreen screen,
                       bool word_delta)
    : width_(width), height_(height), pixel_size_(pixel_size),
      row_bytes_(static_cast<size_t>(width) * pixel_size), screen_(screen),
      word_delta_(word_delta) {
  const size_t n = static_cast<size_t>(width) + 2;
  changed_.assign(n, 0);
  free_.assign(n, 0);
  copy_.assign(n, 0);
  fill_.assign(n, 0);
  copy_units_.assign(n, 0);
  fill_units_.assign(n, 0);
  fill_start_.assign(n, 0);
  free_from_.assign(n, 0);
  copy_from_.assign(n, 0);
  fill_from_.assign(n, 0);
}

void FrameCoder::PackRange(const Format& f, const uint8_t* row, int lo, int hi, int32_t header) {
  const int u = f.unit_pixels;
  const int p = pixel_size_;
  const int unit_span = u * p;  // bytes of the row a unit covers
  const int32_t unit_cost = f.unit_bytes;
  const int32_t open_cost = header + unit_cost;
  for (int x = lo; x <= hi; ++x) {
    free_[x] = copy_[x] = fill_[x] = kUnreachable;
    free_from_[x] = kFromStart;
  }
  free_[lo] = 0;
  for (int x = lo; x <= hi; ++x) {
    int32_t best = free_[x];
    uint8_t from = free_from_[x];
    if (copy_[x] < best) {
      best = copy_[x];
      from = kFromCopy;
    }
    if (fill_[x] < best) {
      best = fill_[x];
      from = kFromFill;
    }
    free_[x] = best;
    free_from_[x] = from;
    if (x == hi) break;
    if (f.delta && !changed_[x] && best < free_[x + 1]) {
      free_[x + 1] = best;
      free_from_[x + 1] = kFromSkip;
    }
    const int next = x + u;
    if (next > hi) continue;
    // Copy: a new packet here, or one more unit of the copy that reaches x.
    int32_t c = best + open_cost;
    uint16_t c_units = 1;
    if (copy_[x] < kUnreachable && copy_units_[x] < f.max_copy && copy_[x] + unit_cost <= c) {
      c = copy_[x] + unit_cost;
      c_units = static_cast<uint16_t>(copy_units_[x] + 1);
    }
    copy_[next] = c;
    copy_units_[next] = c_units;
    // Fill: a new packet of this unit, or the fill that reaches x when x holds its unit.
    int32_t r = best + open_cost;
    uint16_t r_units = 1;
    uint16_t r_start = static_cast<uint16_t>(x);
    if (fill_[x] < kUnreachable && fill_units_[x] < f.max_fill && fill_[x] <= r &&
        SameBytes(row + static_cast<size_t>(x) * p,
                  row + static_cast<size_t>(fill_start_[x]) * p, unit_span)) {
      r = fill_[x];
      r_units = static_cast<uint16_t>(fill_units_[x] + 1);
      r_start = fill_start_[x];
    }
    fill_[next] = r;
    fill_units_[next] = r_units;
    fill_start_[next] = r_start;
  }

  // Back from the range's end to its start, packet by packet.
  const size_t first = packets_.size();
  int x = hi;
  while (x > lo) {
    switch (free_from_[x]) {
      case kFromSkip:
        --x;
        break;
      case kFromCopy: {
        const int units = copy_units_[x];
        x -= units * u;
        packets_.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(units), false});
        break;
      }
      case kFromFill: {
        const int units = fill_units_[x];
        x = fill_start_[x];
        packets_.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(units), true});
        break;
      }
      default:
        x = lo;  // cannot happen for a reachable end
        break;
    }
  }
  std::reverse(packets_.begin() + static_cast<std::ptrdiff_t>(first), packets_.end());
}

bool FrameCoder::PackLine(const Format& f, const uint8_t* row) {
  const int w = width_;
  const int u = f.unit_pixels;
  // The changed pixels, as stretches separated by long unchanged gaps.
  std::vector<Stretch>& stretches = stretches_;
  stretches.clear();
  if (!f.delta) {
    stretches.push_back({0, w - 1});
  } else {
    int x = 0;
    while (x < w) {
      if (!changed_[x]) {
        ++x;
        continue;
      }
      // A gap is packed with its neighbours while it is short, or while its pixels repeat
      // the unit before them: a fill may then run on through it.
      Stretch s{x, x};
      const int p = pixel_size_;
      bool repeating = true;
      for (int y = x + 1; y < w; ++y) {
        if (changed_[y]) {
          s.last = y;
          repeating = true;
          continue;
        }
        repeating = repeating && y >= u &&
                    SameBytes(row + static_cast<size_t>(y) * p, row + static_cast<size_t>(y - u) * p, p);
        if (y - s.last > kJoinGap && !repeating) break;
      }
      stretches.push_back(s);
      x = s.last + 1;
    }
  }
  for (int32_t penalty = 0;; penalty = penalty ? 2 * penalty : 1) {
    packets_.clear();
    bool reachable = true;
    int done = 0;  // every position before this one is packed
    for (const Stretch& s : stretches) {
      int lo = f.delta ? std::max(done, s.first - (u - 1)) : 0;
      int hi = f.delta ? std::min(w, s.last + u) : w;
      if (hi - lo < u) {
        reachable = false;
        break;
      }
      PackRange(f, row, lo, hi, f.header + penalty);
      if (free_[hi] >= kUnreachable) {
        reachable = false;
        break;
      }
      done = hi;
    }
    if (!reachable) return false;
    const int count = CountPackets(f);
    if (count <= f.max_packets) return true;
    if (penalty > 4096) return false;
  }
}

int FrameCoder::CountPackets(const Format& f) const {
  int count = static_cast<int>(packets_.size());
  if (!f.delta) return count;
  // Skips beyond a skip byte take empty packets.
  int column = 0;
  for (const Packet& p : packets_) {
    count += std::max(0, (p.start - column - 1) / kLongestSkip);
    column = p.start + p.units * f.unit_pixels;
  }
  return count;
}

void FrameCoder::AppendPackets(const Format& f, const uint8_t* row,
                               std::vector<uint8_t>& out) const {
  const int u = f.unit_pixels;
  int column = 0;
  for (const Packet& p : packets_) {
    if (f.delta) {
      while (p.start - column > kLongestSkip) {
        out.push_back(kLongestSkip);
        out.push_back(0);
        column += kLongestSkip;
      }
      out.push_back(static_cast<uint8_t>(p.start - column));
      out.push_back(static_cast<uint8_t>(p.fill ? -p.units : p.units));
    } else {
      out.push_back(static_cast<uint8_t>(p.fill ? p.units : -p.units));
    }
    const uint8_t* data = row + static_cast<size_t>(p.start) * pixel_size_;
    const size_t bytes = static_cast<size_t>(p.fill ? 1 : p.units) * f.unit_bytes;
    out.insert(out.end(), data, data + bytes);
    column = p.start + p.units * u;
  }
}

bool FrameCoder::ByteRun(const uint8_t* current, size_t limit, std::vector<uint8_t>& out) {
  const Format f{1, pixel_size_, 1, 127, 128, false, 255};
  out.clear();
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = current + y * row_bytes_;
    if (!PackLine(f, row)) return false;
    out.push_back(static_cast<uint8_t>(packets_.size()));
    AppendPackets(f, row, out);
    if (out.size() >= limit) return false;
  }
  return true;
}

// Marks the changed pixels of a line in changed_; false when there are none.
namespace {

bool MarkChanges(const uint8_t* previous, const uint8_t* row, size_t row_bytes, int pixel_size,
                 uint8_t* changed, int width) {
  if (std::memcmp(previous, row, row_bytes) == 0) return false;
  std::memset(changed, 0, static_cast<size_t>(width));
  size_t b = 0;
  for (; b + 8 <= row_bytes; b += 8) {
    uint64_t a, c;
    std::memcpy(&a, previous + b, 8);
    std::memcpy(&c, row + b, 8);
    uint64_t d = a ^ c;
    while (d) {
      const int bit = __builtin_ctzll(d);
      changed[(b + bit / 8) / pixel_size] = 1;
      d &= ~(uint64_t{0xFF} << (bit & ~7));
    }
  }
  for (; b < row_bytes; ++b)
    if (previous[b] != row[b]) changed[b / pixel_size] = 1;
  return true;
}

}  // namespace

bool FrameCoder::LineDelta(const uint8_t* previous, const uint8_t* current, size_t limit,
                           std::vector<uint8_t>& out) {
  const Format f{1, 1, 2, 128, 127, true, 255};
  int first = -1, last = -1;
  for (int y = 0; y < height_; ++y) {
    if (std::memcmp(previous + y * row_bytes_, current + y * row_bytes_, row_bytes_) != 0) {
      if (first < 0) first = y;
      last = y;
    }
  }
  out.clear();
  Put16(out, static_cast<uint16_t>(first));
  Put16(out, static_cast<uint16_t>(last - first + 1));
  for (int y = first; y <= last; ++y) {
    const uint8_t* prev = previous + y * row_bytes_;
    const uint8_t* row = current + y * row_bytes_;
    if (!MarkChanges(prev, row, row_bytes_, pixel_size_, changed_.data(), width_)) {
      out.push_back(0);
      continue;
    }
    if (!PackLine(f, row)) return false;
    out.push_back(static_cast<uint8_t>(CountPackets(f)));
    AppendPackets(f, row, out);
    if (out.size() >= limit) return false;
  }
  return true;
}

bool FrameCoder::WordDelta(const uint8_t* previous, const uint8_t* current, size_t limit,
                           std::vector<uint8_t>& out) {
  const bool words = pixel_size_ == 1;
  const Format f = words ? Format{2, 2, 2, 128, 127, true, 16383}
                         : Format{1, pixel_size_, 2, 128, 127, true, 16383};
  out.clear();
  Put16(out, 0);  // the line count, set at the end
  int lines = 0;
  int next_line = 0;  // the line the decoder stands on
  for (int y = 0; y < height_; ++y) {
    const uint8_t* prev = previous + y * row_bytes_;
    const uint8_t* row = current + y * row_bytes_;
    if (!MarkChanges(prev, row, row_bytes_, pixel_size_, changed_.data(), width_)) continue;
    if (!PackLine(f, row)) return false;
    for (int gap = y - next_line; gap > 0;) {
      const int skip = std::min(gap, kLongestLineSkip);
      Put16(out, static_cast<uint16_t>(-skip));
      gap -= skip;
    }
    const int count = CountPackets(f);
    Put16(out, static_cast<uint16_t>(count));
    AppendPackets(f, row, out);
    ++lines;
    next_line = y + 1;
    if (out.size() >= limit) return false;
  }
  out[0] = static_cast<uint8_t>(lines);
  out[1] = static_cast<uint8_t>(lines >> 8);
  return true;
}

size_t FrameCoder::ByteRunLowerBound(const uint8_t* current) const {
  // Every line takes its count byte; every run of equal pixels at least its pixels as
  // literal bytes, or one repeat packet.
  const int p = pixel_size_;
  size_t bound = 0;
  for (int y = 0; y < height_; ++y) {
    const uint8_t* row = current + y * row_bytes_;
    bound += 1;
    int x = 0;
    while (x < width_) {
      int end = x + 1;
      while (end < width_ && SameBytes(row + static_cast<size_t>(end) * p,
                                       row + static_cast<size_t>(x) * p, p))
        ++end;
      const size_t run = static_cast<size_t>(end - x);
      bound += run == 1 ? static_cast<size_t>(p) : std::min(run * p, static_cast<size_t>(1 + p));
      x = end;
    }
  }
  return bound;
}

bool FrameCoder::EncodeAs(uint16_t type, const uint8_t* previous, const uint8_t* current,
                          std::vector<uint8_t>& payload) {
  const size_t any = std::numeric_limits<size_t>::max();
  switch (type) {
    case kByteRun:
    case kDirectByteRun:
      return ByteRun(current, any, payload);
    case kLineDelta:
      return LineDelta(previous, current, any, payload);
    case kWordDelta:
    case kDirectWordDelta:
      return WordDelta(previous, current, any, payload);
    default:
      return false;
  }
}

uint16_t FrameCoder::Encode(const uint8_t* previous, const uint8_t* current,
                            std::vector<uint8_t>& out) {
  const size_t picture = row_bytes_ * height_;
  if (previous && std::memcmp(previous, current, picture) == 0) return 0;

  // The literal picture is what every other chunk must beat (8-bit screens only).
  const bool literal = screen_ != TargetScreen::kDirect;
  size_t best_size = literal ? picture : std::numeric_limits<size_t>::max();
  uint16_t best_type = literal ? kLiteral : 0;
  int best = -1;
  auto consider = [&](uint16_t type, int slot, bool ok) {
    if (ok && candidate_[slot].size() < best_size) {
      best_size = candidate_[slot].size();
      best_type = type;
      best = slot;
    }
  };
  if (previous) {
    if (screen_ == TargetScreen::kDirect) {
      consider(kDirectWordDelta, 0, WordDelta(previous, current, best_size, candidate_[0]));
    } else {
      if (word_delta_)
        consider(kWordDelta, 0, WordDelta(previous, current, best_size, candidate_[0]));
      if (screen_ == TargetScreen::kVga320x200)
        consider(kLineDelta, 1, LineDelta(previous, current, best_size, candidate_[1]));
    }
  }
  if (!previous || ByteRunLowerBound(current) < best_size) {
    const uint16_t type = screen_ == TargetScreen::kDirect ? kDirectByteRun : kByteRun;
    consider(type, 2, ByteRun(current, best_size, candidate_[2]));
  }

  const size_t size = 6 + best_size;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
  Put16(out, best_type);
  if (best < 0) {
    out.insert(out.end(), current, current + picture);
  } else {
    out.insert(out.end(), candidate_[best].begin(), candidate_[best].end());
  }
  return best_type;
}

}  // namespace flicrun::encode
