#include "write/header_patches.h"

extern "C" {
#include <libavutil/crc.h>
}

#include <bit>
#include <cstring>
#include <numeric>
#include <optional>
#include <utility>

namespace flicpack {

// ---- an APNG's number of frames, into a pipe ----------------------------------------------

// The muxer writes the animation control chunk before it knows how many frames follow, and
// puts the number there by going back at the end, which a pipe cannot: so into a pipe the
// number surveyed goes into the chunk as it passes. A PNG that reaches its image data
// without one is a still image, and has nothing to change.
Patched SetApngFrameCount(std::vector<uint8_t>& b, uint32_t frames) {
  for (size_t at = 8;;) {
    if (b.size() < at + 8) return Patched::kNeedMore;
    const uint64_t length = uint64_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    if (b.size() - at < 12 + length) return Patched::kNeedMore;
    const char* type = reinterpret_cast<const char*>(&b[at + 4]);
    if (std::memcmp(type, "acTL", 4) == 0 && length == 8) {
      for (int k = 0; k < 4; ++k) b[at + 8 + size_t(k)] = uint8_t(frames >> (24 - 8 * k));
      // PNG's CRC-32: over the type and the data, started and ended inverted.
      const uint32_t crc = ~av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), UINT32_MAX, &b[at + 4], 12);
      for (int k = 0; k < 4; ++k) b[at + 16 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
      return Patched::kDone;
    }
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "fcTL", 4) == 0 || std::memcmp(type, "IEND", 4) == 0)
      return Patched::kDone;
    at += 12 + size_t(length);
  }
}

// ---- WebM's display size -------------------------------------------------------------------

namespace {

// EBML, as Matroska and WebM are written: each element is an ID (a variable-length number
// that keeps its length marker), the size of its data (a variable-length number; all ones
// for "unknown") and the data.
struct Element {
  uint64_t id = 0, size = 0;
  size_t data = 0;  // where the data starts
  bool unknown_size = false;
};

// A variable-length number at b[at]: its length in bytes, 0 when it is not all there.
size_t ReadVint(const std::vector<uint8_t>& b, size_t at, bool keep_marker, uint64_t& value) {
  if (at >= b.size() || b[at] == 0) return 0;
  const size_t length = size_t(std::countl_zero(b[at])) + 1;
  if (b.size() - at < length) return 0;
  value = keep_marker ? b[at] : b[at] & (0xFFu >> length);
  for (size_t i = 1; i < length; ++i) value = value << 8 | b[at + i];
  return length;
}

bool ReadElement(const std::vector<uint8_t>& b, size_t at, Element& e) {
  const size_t n = ReadVint(b, at, true, e.id);
  if (n == 0) return false;
  const size_t m = ReadVint(b, at + n, false, e.size);
  if (m == 0) return false;
  e.data = at + n + m;
  e.unknown_size = e.size == (uint64_t(1) << (7 * m)) - 1;
  return true;
}

constexpr uint64_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067, kTracks = 0x1654AE6B,
                   kTrackEntry = 0xAE, kVideo = 0xE0, kDisplayWidth = 0x54B0,
                   kDisplayHeight = 0x54BA, kCluster = 0x1F43B675;

// The shape of the pixels as a display size, exactly: the display w' x h' of a w x h picture
// of pixels num:den has w' h = h' w num / den. Of the sizes that fit the bytes the muxer
// gave each number (the numbers are rewritten where they stand, so nothing after them
// moves), the one nearest the picture's own width.
std::optional<std::pair<uint64_t, uint64_t>> ExactDisplaySize(uint64_t w, uint64_t h, uint64_t num, uint64_t den,
                                                              size_t w_bytes, size_t h_bytes) {
  uint64_t a = w * num, c = h * den;
  const uint64_t g = std::gcd(a, c);
  a /= g, c /= g;
  auto fits = [](uint64_t v, size_t bytes) { return bytes >= 8 || v < uint64_t(1) << (8 * bytes); };
  for (uint64_t k = std::max<uint64_t>(1, (w + a / 2) / a); k >= 1; --k)
    if (fits(a * k, w_bytes) && fits(c * k, h_bytes)) return std::pair{a * k, c * k};
  return std::nullopt;
}

void SetDisplaySize(std::vector<uint8_t>& b, size_t from, size_t to, uint64_t w, uint64_t h, uint64_t num,
                    uint64_t den) {
  Element shown_width, shown_height;
  for (size_t at = from; at < to;) {
    Element e;
    if (!ReadElement(b, at, e) || e.unknown_size || e.data > to || e.size > to - e.data) return;
    if (e.id == kTrackEntry || e.id == kVideo) SetDisplaySize(b, e.data, e.data + e.size, w, h, num, den);
    if (e.id == kDisplayWidth) shown_width = e;
    if (e.id == kDisplayHeight) shown_height = e;
    at = e.data + e.size;
  }
  if (!shown_width.id || !shown_height.id || shown_width.size == 0 || shown_height.size == 0) return;
  auto size = ExactDisplaySize(w, h, num, den, shown_width.size, shown_height.size);
  if (!size) return;  // the muxer's rounded size stays
  for (auto [e, v] : {std::pair{shown_width, size->first}, std::pair{shown_height, size->second}})
    for (size_t i = 0; i < e.size; ++i) b[e.data + i] = uint8_t(i + 8 >= e.size ? v >> (8 * (e.size - 1 - i)) : 0);
}

}  // namespace

// The display size in the track list, which comes before the first frame.

Patched SetWebmDisplaySize(std::vector<uint8_t>& b, uint64_t w, uint64_t h, uint64_t num, uint64_t den) {
  Element e;
  if (!ReadElement(b, 0, e)) return Patched::kNeedMore;
  if (e.id != kEbmlHeader || e.unknown_size) return Patched::kDone;
  if (!ReadElement(b, e.data + e.size, e)) return Patched::kNeedMore;
  if (e.id != kSegment) return Patched::kDone;
  for (size_t at = e.data;;) {
    if (!ReadElement(b, at, e)) return Patched::kNeedMore;
    if (e.id == kCluster || e.unknown_size) return Patched::kDone;
    if (b.size() - e.data < e.size) return Patched::kNeedMore;
    if (e.id == kTracks) {
      SetDisplaySize(b, e.data, e.data + e.size, w, h, num, den);
      return Patched::kDone;
    }
    at = e.data + e.size;
  }
}

}  // namespace flicpack
