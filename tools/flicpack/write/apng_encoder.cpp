// The export module's APNG: written here, chunk by chunk, with zlib. A first pass over the
// frames (the survey) gathers their colours and counts them, so the file can be written
// front to back, into a pipe as into a file:
//   - one palette when the whole animation shows at most 255 colours, at 1 to 255 after a
//     transparent entry 0, else RGBA; every pixel opaque but the --transparent colour's;
//   - the first frame whole, each other one only the rectangle that changed from the frame
//     before, which stays under it (dispose op none). The rectangle is stored as it is or
//     with the pixels that did not change transparent, blended over the frame before (far
//     smaller when small things move far apart), whichever is smaller (see WriteFrame).
//     Where a changed pixel is itself transparent it must replace what is under it, so
//     such a rectangle is stored as it is;
//   - no line filters, which only cost on pixel art;
//   - each frame's delay in milliseconds, exact up to 65 s (see Delay);
//   - a one-frame animation is a still PNG.
// Each frame is deflated once, twice where it is in doubt: FFmpeg's APNG encoder, which
// wrote these files before, tried some six ways of storing every frame, and spent most of
// an export in zlib.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <unordered_map>

#include "services/files.h"
#include "write/video_encoder.h"

namespace flicpack {

using flicrun::Picture;

namespace {

void PutBig32(std::vector<uint8_t>& b, uint32_t v) {
  b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
void PutBig16(std::vector<uint8_t>& b, uint16_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }

// A delay of `ms` as the fraction of seconds a frame control chunk holds, 16 bits each:
// exact wherever the fraction in its lowest terms fits (every delay up to 65.535 s, and
// longer ones in hundredths, tenths or seconds), else the nearest with the largest
// denominator that leaves room for the numerator: off by at most a hundred-thousandth of
// the delay (under 1 ms below 131 s).
std::pair<uint16_t, uint16_t> Delay(uint64_t ms) {
  const uint64_t g = std::gcd(ms, uint64_t(1000));
  if (ms / g <= 65535) return {uint16_t(ms / g), uint16_t(1000 / g)};
  const uint64_t den = std::max<uint64_t>(1, std::min<uint64_t>(65535000 / ms, 1000));
  return {uint16_t(std::min<uint64_t>((ms * den + 500) / 1000, 65535)), uint16_t(den)};
}

class ApngEncoder : public VideoEncoder {
 public:
  ApngEncoder(OutputFile& out, const VideoOptions& options) : out_(out), options_(options) {}
  ~ApngEncoder() override {
    if (zlib_open_) deflateEnd(&zlib_);
  }

  bool WantsSurvey() const override { return true; }

  void Survey(const Picture& p, uint64_t) override {
    if (written_) throw Failure("survey after the first frame");
    surveyed_ = true;
    ++surveyed_frames_;
    if (too_many_colours_) return;
    uint32_t last = 0xFFFFFFFFu;
    for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) {
      uint32_t rgb = uint32_t(p.rgb[i]) << 16 | uint32_t(p.rgb[i + 1]) << 8 | p.rgb[i + 2];
      if (rgb == last) continue;
      last = rgb;
      if (Known(rgb) >= 0 || (options_.transparent && rgb == *options_.transparent)) continue;
      if (colours_.size() == kMostColours) {
        too_many_colours_ = true;
        std::fill(std::begin(recent_), std::end(recent_), 0u);
        colour_index_.clear();
        colours_.clear();
        return;
      }
      colours_.push_back(rgb);
      colour_index_.emplace(rgb, uint8_t(colours_.size()));
    }
  }

  void Add(const Picture& p, uint64_t ms) override {
    if (finished_) throw Failure("frame after the end");
    if (!surveyed_) throw Failure("APNG: the frames must be surveyed first, to be counted");
    if (written_ == surveyed_frames_) throw Failure("APNG: more frames than were surveyed");
    if (!open_) Open(p);
    canvas_.Fill(p);
    Convert();
    WriteFrame(ms);
    std::swap(shown_, picture_);
    ++written_;
  }

  void Finish() override {
    if (finished_) return;
    finished_ = true;
    if (!open_) throw Failure("no frame to write");
    if (written_ != surveyed_frames_)
      throw Failure("APNG: the frames differ from those surveyed (" + std::to_string(written_) + " against " +
                    std::to_string(surveyed_frames_) + ")");
    Chunk("IEND", {});
    out_.Commit();
  }

 private:
  static constexpr size_t kMostColours = 255;

  void Open(const Picture& p) {
    canvas_.Choose(p.width, p.height, options_, false, adjustment);
    indexed_ = !too_many_colours_;
    pixel_ = indexed_ ? 1 : 4;
    animated_ = surveyed_frames_ > 1;
    zlib_.zalloc = nullptr;
    zlib_.zfree = nullptr;
    zlib_.opaque = nullptr;
    if (deflateInit(&zlib_, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::bad_alloc();
    zlib_open_ = true;

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out_.Write(kSignature, sizeof kSignature);
    std::vector<uint8_t> b;
    PutBig32(b, canvas_.width);
    PutBig32(b, canvas_.height);
    b.insert(b.end(), {8, uint8_t(indexed_ ? 3 : 6), 0, 0, 0});  // depth, colour type, deflate, no filter choice, no interlace
    Chunk("IHDR", b);
    if (animated_) {
      b.clear();
      PutBig32(b, surveyed_frames_);
      PutBig32(b, options_.loop);
      Chunk("acTL", b);
    }
    if (indexed_) {
      b.assign({0, 0, 0});  // the transparent entry
      for (uint32_t c : colours_) b.insert(b.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
      Chunk("PLTE", b);
      Chunk("tRNS", {0});  // entries after it are opaque
    }
    shown_.assign(size_t(canvas_.width) * canvas_.height * pixel_, 0);
    open_ = true;
  }

  // The enlarged picture in the file's pixels, into picture_.
  void Convert() {
    const size_t n = size_t(canvas_.width) * canvas_.height;
    picture_.resize(n * pixel_);
    const uint8_t* s = canvas_.rgb.data();
    uint8_t* d = picture_.data();
    const bool keyed = options_.transparent.has_value();
    const uint32_t key = options_.transparent.value_or(0);
    if (indexed_) {
      uint32_t last = 0xFFFFFFFFu;
      uint8_t index = 0;
      for (size_t i = 0; i < n; ++i, s += 3) {
        uint32_t rgb = uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
        if (rgb != last) {
          last = rgb;
          if (keyed && rgb == key) {
            index = 0;
          } else {
            const int known = Known(rgb);
            if (known < 0) throw Failure("a picture with colours the survey did not see");
            index = uint8_t(known);
          }
        }
        d[i] = index;
      }
    } else {
      for (size_t i = 0; i < n; ++i, s += 3, d += 4) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
        // Transparent black, as the unchanged pixels of a blended frame are.
        if (keyed && (uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2]) == key)
          d[0] = d[1] = d[2] = d[3] = 0;
        else
          d[3] = 255;
      }
    }
  }

  // A colour's palette index, or -1: through a small table of the colours met lately, since
  // a picture's colours change at every other pixel and the map is the slow way.
  int Known(uint32_t rgb) {
    const size_t slot = (rgb * 0x9E3779B1u) >> 20;
    if (recent_[slot] == rgb + 1) return recent_index_[slot];
    auto it = colour_index_.find(rgb);
    if (it == colour_index_.end()) return -1;
    recent_[slot] = rgb + 1;
    recent_index_[slot] = it->second;
    return it->second;
  }

  bool Transparent(const uint8_t* px) const { return indexed_ ? px[0] == 0 : px[3] == 0; }

  void WriteFrame(uint64_t ms) {
    const uint32_t width = canvas_.width, height = canvas_.height;
    const size_t line = size_t(width) * pixel_;
    // The rectangle that changed; the whole picture for the first frame.
    uint32_t x0 = 0, y0 = 0, x1 = width, y1 = height;
    if (written_) {
      x0 = width, y0 = height, x1 = 0, y1 = 0;
      for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* a = picture_.data() + y * line;
        const uint8_t* b = shown_.data() + y * line;
        if (std::memcmp(a, b, line) == 0) continue;
        if (y0 == height) y0 = y;
        y1 = y + 1;
        uint32_t l = 0, r = width;
        while (l < x0 && std::memcmp(a + l * pixel_, b + l * pixel_, pixel_) == 0) ++l;
        while (r > std::max(x1, l + 1) && std::memcmp(a + (r - 1) * pixel_, b + (r - 1) * pixel_, pixel_) == 0) --r;
        x0 = std::min(x0, l);
        x1 = std::max(x1, r);
      }
      if (y0 == height) x0 = 0, y0 = 0, x1 = 1, y1 = 1;  // the same picture: one pixel again
    }
    const uint32_t w = x1 - x0, h = y1 - y0;

    // As it is, and blended: its unchanged pixels transparent.
    rows_.clear();
    blended_rows_.clear();
    bool blend = written_ > 0;
    size_t unchanged = 0;
    for (uint32_t y = y0; y < y1; ++y) {
      const uint8_t* a = picture_.data() + y * line + x0 * pixel_;
      const uint8_t* b = shown_.data() + y * line + x0 * pixel_;
      rows_.push_back(0);  // no filter
      rows_.insert(rows_.end(), a, a + size_t(w) * pixel_);
      if (!blend) continue;
      blended_rows_.push_back(0);
      for (uint32_t x = 0; x < w; ++x, a += pixel_, b += pixel_) {
        if (std::memcmp(a, b, pixel_) == 0) {
          ++unchanged;
          blended_rows_.insert(blended_rows_.end(), pixel_, 0);
        } else if (Transparent(a)) {
          blend = false;  // it would show what is under it
          break;
        } else {
          blended_rows_.insert(blended_rows_.end(), a, a + pixel_);
        }
      }
    }
    // Which is smaller only deflating tells, but where next to nothing or nearly all of
    // the rectangle stayed the same it has always been the one or the other (by a tenth of
    // a percent, where at all): the benchmark animations, the samples and the demo.
    const double same = double(unchanged) / (double(w) * h);
    blend = blend && same >= 0.1;
    const bool both = blend && same < 0.9;
    if (!blend || both) Deflate(rows_, packed_);
    if (blend) {
      Deflate(blended_rows_, blended_packed_);
      blend = !both || blended_packed_.size() < packed_.size();
    }
    const std::vector<uint8_t>& data = blend ? blended_packed_ : packed_;

    if (animated_) {
      std::vector<uint8_t> b;
      PutBig32(b, sequence_++);
      PutBig32(b, w);
      PutBig32(b, h);
      PutBig32(b, x0);
      PutBig32(b, y0);
      auto [num, den] = Delay(ms);
      PutBig16(b, num);
      PutBig16(b, den);
      b.push_back(0);                  // dispose op: none, the frame stays under the next
      b.push_back(blend ? 1 : 0);      // blend op: over, or source
      Chunk("fcTL", b);
    }
    if (!written_) {
      Chunk("IDAT", data);
    } else {
      std::vector<uint8_t> b;
      b.reserve(4 + data.size());
      PutBig32(b, sequence_++);
      b.insert(b.end(), data.begin(), data.end());
      Chunk("fdAT", b);
    }
  }

  void Deflate(const std::vector<uint8_t>& in, std::vector<uint8_t>& packed) {
    if (deflateReset(&zlib_) != Z_OK) throw Failure("APNG: zlib failed");
    packed.resize(deflateBound(&zlib_, uLong(in.size())));
    zlib_.next_in = const_cast<Bytef*>(in.data());
    zlib_.avail_in = uInt(in.size());
    zlib_.next_out = packed.data();
    zlib_.avail_out = uInt(packed.size());
    if (deflate(&zlib_, Z_FINISH) != Z_STREAM_END) throw Failure("APNG: zlib failed");
    packed.resize(packed.size() - zlib_.avail_out);
  }

  void Chunk(const char* type, const std::vector<uint8_t>& data) {
    if (data.size() > 0x7FFFFFFFu) throw Failure("APNG: a frame too large for a chunk");
    std::vector<uint8_t> head;
    PutBig32(head, uint32_t(data.size()));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));  // (no bytes, no buffer: zlib would start over)
    std::vector<uint8_t> tail;
    PutBig32(tail, uint32_t(crc));
    out_.Write(head);
    if (!data.empty()) out_.Write(data);
    out_.Write(tail);
  }

  OutputFile& out_;
  VideoOptions options_;
  VideoCanvas canvas_;
  bool surveyed_ = false, too_many_colours_ = false, open_ = false, finished_ = false;
  bool indexed_ = false, animated_ = false;
  size_t pixel_ = 4;
  uint32_t surveyed_frames_ = 0, written_ = 0, sequence_ = 0;
  std::unordered_map<uint32_t, uint8_t> colour_index_;
  std::vector<uint32_t> colours_;  // 0xRRGGBB, at index 1 on
  uint32_t recent_[4096] = {};     // colour + 1 (0: none), by a hash of the colour
  uint8_t recent_index_[4096] = {};
  std::vector<uint8_t> picture_, shown_;  // this frame's pixels and the last one's, in the file's form
  std::vector<uint8_t> rows_, blended_rows_, packed_, blended_packed_;
  z_stream zlib_{};
  bool zlib_open_ = false;
};

}  // namespace

VideoEncoder* NewApngEncoder(OutputFile& out, const VideoOptions& options) { return new ApngEncoder(out, options); }

}  // namespace flicpack
