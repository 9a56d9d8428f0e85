// Packets are chosen per line by a shortest path over pixel positions: the cheapest way
// to have written everything left of a position, with a packet ending there or a skip.
// A packet ending at x starts at some s no further back than its count allows, so the
// cheapest start for each kind of packet is kept in a sliding-window minimum, and a line
// costs a few steps a pixel. Delta lines are packed only around their changes: a gap of
// more than kJoinGap unchanged pixels is never worth copying through, so the stretches on
// either side are packed on their own, unless a fill could run on through it.
// A caller that knows where a picture changed (the rectangle of a small GIF image, say)
// passes that area, and only its lines and columns are compared: on a large screen of
// tiny changes the comparisons of whole pictures, not the packing, are what costs.
#include "flic/frame_coder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "flic/coding.h"
#include "flic/chunks.h"

namespace flicrun::encode {
namespace {

constexpr int32_t kUnreachable = std::numeric_limits<int32_t>::max() / 4;
// Longest skip a packet's skip byte holds; longer gaps take empty packets.
constexpr int kLongestSkip = 255;
// Unchanged pixels that separate two stretches packed on their own: copying through them
// costs more than starting another packet.
constexpr int kJoinGap = 8;

enum : uint8_t { kFromStart, kFromSkip, kFromCopy, kFromFill };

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

FrameCoder::FrameCoder(uint16_t width, uint16_t height, flic::PixelLayout pixels, TargetScreen screen,
                       bool word_delta)
    : width_(width), height_(height), pixels_(pixels), pixel_size_(flic::BytesPerPixel(pixels)),
      row_bytes_(static_cast<size_t>(width) * pixel_size_), screen_(screen),
      word_delta_(word_delta) {
  const size_t n = static_cast<size_t>(width) + 2;
  changed_.assign(n, 0);
  free_.assign(n, 0);
  packet_start_.assign(n, 0);
  copies_.resize(2);
  fills_.resize(2);
  free_from_.assign(n, 0);
}

void FrameCoder::PackRange(const Format& f, const uint8_t* row, int lo, int hi, int32_t header) {
  if (f.unit_pixels == 2)
    PackRangeOf<2>(f, row, lo, hi, header);
  else
    PackRangeOf<1>(f, row, lo, hi, header);
}

template <int u>
void FrameCoder::PackRangeOf(const Format& f, const uint8_t* row, int lo, int hi, int32_t header) {
  const int p = pixel_size_;
  const int unit_span = u * p;  // bytes of the row a unit covers
  const int32_t unit_cost = f.unit_bytes;
  // Per class of positions (x mod u): the starts of copies, keyed so that the cost of a copy
  // from s to x is key + header + unit_cost * x / u; and the starts of fills, keyed by the
  // cost before them, for as long as the units since repeat theirs.
  const size_t span = static_cast<size_t>(hi - lo) + 1;
  for (int c = 0; c < u; ++c) {
    copies_[c].Reset(span);
    fills_[c].Reset(span);
  }
  auto unit_at = [&](int x) { return row + static_cast<size_t>(x) * p; };
  for (int x = lo; x <= hi; ++x) {
    const int c = x % u;
    int32_t best = kUnreachable;
    uint8_t from = kFromStart;
    if (x == lo) {
      best = 0;
    } else if (f.delta && !changed_[x - 1] && free_[x - 1] < best) {
      best = free_[x - 1];
      from = kFromSkip;
    }
    if (x - lo >= u) {
      Starts& copies = copies_[c];
      copies.DropBefore(x - f.max_copy * u);
      if (!copies.Empty()) {
        const int32_t cost = copies.key[copies.head] + header + unit_cost * ((x - c) / u);
        if (cost < best) {
          best = cost;
          from = kFromCopy;
          packet_start_[x] = static_cast<uint16_t>(copies.position[copies.head]);
        }
      }
      Starts& fills = fills_[c];
      // A fill reaches x only through units that all repeat its first.
      if (x - lo >= 2 * u && !SameBytes(unit_at(x - u), unit_at(x - 2 * u), unit_span))
        fills.DropBefore(x - u);
      fills.DropBefore(x - f.max_fill * u);
      if (!fills.Empty()) {
        const int32_t cost = fills.key[fills.head] + header + unit_cost;
        if (cost < best) {
          best = cost;
          from = kFromFill;
          packet_start_[x] = static_cast<uint16_t>(fills.position[fills.head]);
        }
      }
    }
    free_[x] = best;
    free_from_[x] = from;
    if (best < kUnreachable && x + u <= hi) {
      copies_[c].Push(x, best - unit_cost * ((x - c) / u));
      fills_[c].Push(x, best);
    }
  }

  // Back from the range's end to its start, packet by packet.
  const size_t first = packets_.size();
  int x = hi;
  while (x > lo) {
    const uint8_t from = free_from_[x];
    if (from == kFromSkip) {
      --x;
      continue;
    }
    if (from != kFromCopy && from != kFromFill) break;  // cannot happen for a reachable end
    const int start = packet_start_[x];
    packets_.push_back({static_cast<uint16_t>(start), static_cast<uint16_t>((x - start) / u),
                        from == kFromFill});
    x = start;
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
    // A gap is packed with its neighbours while it is short, or while its pixels repeat
    // the unit before them (past the unit that holds the change): a fill may then run on
    // through it.
    const int p = pixel_size_;
    auto joins = [&](int last, int next) {
      if (next - last <= kJoinGap + 1) return true;
      for (int z = last + u; z < next; ++z)
        if (!SameBytes(row + static_cast<size_t>(z) * p, row + static_cast<size_t>(z - u) * p, p))
          return false;
      return true;
    };
    for (size_t i = 0; i < changes_.size();) {
      Stretch s{changes_[i], changes_[i]};
      for (++i; i < changes_.size() && joins(s.last, changes_[i]); ++i) s.last = changes_[i];
      stretches.push_back(s);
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

bool FrameCoder::MarkChanges(const uint8_t* previous, const uint8_t* row) {
  // Only the columns that may differ are looked at; the rest of the line is equal.
  const size_t begin = static_cast<size_t>(compare_x0_) * pixel_size_;
  const size_t end = static_cast<size_t>(compare_x1_) * pixel_size_;
  if (std::memcmp(previous + begin, row + begin, end - begin) == 0) return false;
  std::memset(changed_.data(), 0, static_cast<size_t>(width_));
  changes_.clear();
  const int p = pixel_size_;
  auto mark = [&](size_t byte) {
    const int x = static_cast<int>(byte / p);
    if (changed_[x]) return;
    changed_[x] = 1;
    changes_.push_back(static_cast<uint16_t>(x));
  };
  size_t b = begin;
  for (; b + 8 <= end; b += 8) {
    uint64_t a, c;
    std::memcpy(&a, previous + b, 8);
    std::memcpy(&c, row + b, 8);
    uint64_t d = a ^ c;
    while (d) {
      const int bit = __builtin_ctzll(d);
      mark(b + bit / 8);
      d &= ~(uint64_t{0xFF} << (bit & ~7));
    }
  }
  for (; b < end; ++b)
    if (previous[b] != row[b]) mark(b);
  return true;
}

bool FrameCoder::SameInArea(const uint8_t* previous, const uint8_t* current) const {
  const size_t begin = static_cast<size_t>(compare_x0_) * pixel_size_;
  const size_t bytes = static_cast<size_t>(compare_x1_ - compare_x0_) * pixel_size_;
  if (compare_x0_ == 0 && compare_x1_ == width_) {
    // Whole lines lie one after the other: one comparison for all of them.
    const size_t at = static_cast<size_t>(compare_y0_) * row_bytes_;
    return std::memcmp(previous + at, current + at, static_cast<size_t>(compare_y1_ - compare_y0_) * row_bytes_) == 0;
  }
  for (int y = compare_y0_; y < compare_y1_; ++y) {
    const size_t at = static_cast<size_t>(y) * row_bytes_ + begin;
    if (std::memcmp(previous + at, current + at, bytes) != 0) return false;
  }
  return true;
}

bool FrameCoder::LineDelta(const uint8_t* previous, const uint8_t* current, size_t limit,
                           std::vector<uint8_t>& out) {
  const Format f{1, 1, 2, 128, 127, true, 255};
  const size_t begin = static_cast<size_t>(compare_x0_) * pixel_size_;
  const size_t bytes = static_cast<size_t>(compare_x1_ - compare_x0_) * pixel_size_;
  int first = -1, last = -1;
  for (int y = compare_y0_; y < compare_y1_; ++y) {
    if (std::memcmp(previous + y * row_bytes_ + begin, current + y * row_bytes_ + begin, bytes) != 0) {
      if (first < 0) first = y;
      last = y;
    }
  }
  out.clear();
  PutWord(out, static_cast<uint16_t>(first));
  PutWord(out, static_cast<uint16_t>(last - first + 1));
  for (int y = first; y <= last; ++y) {
    const uint8_t* prev = previous + y * row_bytes_;
    const uint8_t* row = current + y * row_bytes_;
    if (!MarkChanges(prev, row)) {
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
  const bool words = pixels_ == flic::PixelLayout::kIndexed8;
  const Format f = words ? Format{2, 2, 2, 128, 127, true, 16383}
                         : Format{1, pixel_size_, 2, 128, 127, true, 16383};
  out.clear();
  PutWord(out, 0);  // the line count, set at the end
  int lines = 0;
  int next_line = 0;  // the line the decoder stands on
  for (int y = compare_y0_; y < compare_y1_; ++y) {
    const uint8_t* prev = previous + y * row_bytes_;
    const uint8_t* row = current + y * row_bytes_;
    if (!MarkChanges(prev, row)) continue;
    if (!PackLine(f, row)) return false;
    PutLineSkips(out, y - next_line);
    const int count = CountPackets(f);
    PutWord(out, static_cast<uint16_t>(count));
    AppendPackets(f, row, out);
    ++lines;
    next_line = y + 1;
    if (out.size() >= limit) return false;
  }
  out[0] = static_cast<uint8_t>(lines);
  out[1] = static_cast<uint8_t>(lines >> 8);
  return true;
}

size_t FrameCoder::ByteRunLowerBound(const uint8_t* current, size_t limit) const {
  // Every line takes its count byte; every run of equal pixels at least its pixels as
  // literal bytes, or one repeat packet: a pixel alone p bytes, a longer run 1 + p.
  const int p = pixel_size_;
  const int w = width_;
  size_t bound = 0;
  for (int y = 0; y < height_ && bound < limit; ++y) {
    const uint8_t* row = current + y * row_bytes_;
    size_t runs = 1, long_runs = 0;
    if (p == 1) {
      for (int i = 1; i < w; ++i) {
        const bool same = row[i] == row[i - 1];
        const bool same_before = i >= 2 && row[i - 1] == row[i - 2];
        runs += !same;
        long_runs += same && !same_before;
      }
    } else {
      bool same_before = false;
      for (int i = 1; i < w; ++i) {
        const bool same = SameBytes(row + static_cast<size_t>(i) * p, row + static_cast<size_t>(i - 1) * p, p);
        runs += !same;
        long_runs += same && !same_before;
        same_before = same;
      }
    }
    bound += 1 + runs * p + long_runs;
  }
  return bound;
}

bool FrameCoder::EncodeAs(uint16_t type, const uint8_t* previous, const uint8_t* current,
                          std::vector<uint8_t>& payload) {
  const size_t any = std::numeric_limits<size_t>::max();
  compare_x0_ = 0, compare_x1_ = width_, compare_y0_ = 0, compare_y1_ = height_;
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
  return Encode(previous, current, out, PictureArea{0, 0, width_, height_});
}

uint16_t FrameCoder::Encode(const uint8_t* previous, const uint8_t* current,
                            std::vector<uint8_t>& out, const PictureArea& changed) {
  const size_t picture = row_bytes_ * height_;
  // The area, within the picture; an empty one says the pictures are equal.
  compare_x0_ = std::min<int>(changed.x, width_);
  compare_x1_ = std::min<int>(compare_x0_ + changed.width, width_);
  compare_y0_ = std::min<int>(changed.y, height_);
  compare_y1_ = std::min<int>(compare_y0_ + changed.height, height_);
  if (compare_x0_ == compare_x1_ || compare_y0_ == compare_y1_)
    compare_x0_ = compare_x1_ = compare_y0_ = compare_y1_ = 0;
  if (!previous) compare_x0_ = 0, compare_x1_ = width_, compare_y0_ = 0, compare_y1_ = height_;
  if (previous && SameInArea(previous, current)) return 0;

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
  if (!previous || ByteRunLowerBound(current, best_size) < best_size) {
    const uint16_t type = screen_ == TargetScreen::kDirect ? kDirectByteRun : kByteRun;
    consider(type, 2, ByteRun(current, best_size, candidate_[2]));
  }

  if (best < 0) {
    // Only a picture wider than any screen has no byte run: it goes as it stands.
    best_type = kLiteral;
    best_size = picture;
  }
  const size_t size = 6 + best_size;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
  PutWord(out, best_type);
  if (best < 0) {
    out.insert(out.end(), current, current + picture);
  } else {
    out.insert(out.end(), candidate_[best].begin(), candidate_[best].end());
  }
  return best_type;
}

}  // namespace flicrun::encode
