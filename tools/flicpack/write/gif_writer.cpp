#include "write/gif_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "services/files.h"
#include "emulated/pictures.h"
#include "palette/quantize.h"
#include "write/gif_lzw.h"

namespace flicpack {

using flicrun::Picture;

namespace {

// A palette's colours as table entries.
void ColoursOfPalette(const std::vector<uint8_t>& palette, std::vector<uint32_t>& colours) {
  colours.clear();
  for (size_t i = 0; i < palette.size(); i += 3) colours.push_back(PixelAt(&palette[i]));
}

// The colours of a region, at most 256 (false when there are more).
bool ColoursOf(const Picture& p, const Rect& r, std::vector<uint32_t>& colours) {
  std::vector<uint8_t> indices, palette;
  if (!IndexRegion(p, r, indices, palette)) return false;
  ColoursOfPalette(palette, colours);
  return true;
}

// More colours than a table holds: libimagequant's palette for the region.
void QuantizeRegion(const Picture& p, const Rect& r, bool dither, std::vector<uint8_t>& indices,
                    std::vector<uint8_t>& palette) {
  QuantizePicture(Crop(p, r).rgb, r.width, r.height, dither, indices, palette);
}

int BitsFor(size_t colours) {
  int bits = 1;
  while ((size_t(1) << bits) < colours) ++bits;
  return bits;
}

void PutWord(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void PutTable(std::vector<uint8_t>& out, const std::vector<uint32_t>& colours, int bits) {
  for (size_t i = 0; i < (size_t(1) << bits); ++i) {
    uint32_t c = i < colours.size() ? colours[i] : 0;
    out.push_back(uint8_t(c >> 16));
    out.push_back(uint8_t(c >> 8));
    out.push_back(uint8_t(c));
  }
}

// The smallest rectangle holding every pixel in which two pictures of one size differ;
// empty when they are the same.
Rect ChangedRect(const Picture& a, const Picture& b) {
  int top = -1, bottom = -1, left = a.width, right = -1;
  const size_t line = size_t(a.width) * 3;
  for (int y = 0; y < a.height; ++y) {
    const uint8_t* pa = a.rgb.data() + size_t(y) * line;
    const uint8_t* pb = b.rgb.data() + size_t(y) * line;
    if (std::memcmp(pa, pb, line) == 0) continue;
    if (top < 0) top = y;
    bottom = y;
    int x0 = 0, x1 = a.width - 1;
    while (std::memcmp(pa + x0 * 3, pb + x0 * 3, 3) == 0) ++x0;
    while (std::memcmp(pa + x1 * 3, pb + x1 * 3, 3) == 0) --x1;
    left = std::min(left, x0);
    right = std::max(right, x1);
  }
  if (top < 0) return Rect{};
  return Rect{uint16_t(left), uint16_t(top), uint16_t(right - left + 1), uint16_t(bottom - top + 1)};
}

// The rectangle of the pixels that `next` shows in the key colour over pixels of another
// colour in `p`: drawing cannot make a pixel transparent again, only restoring a frame's
// rectangle to the background (disposal 2) does.
Rect ClearedRect(const Picture& p, const Picture& next, uint32_t key) {
  int top = -1, bottom = -1, left = p.width, right = -1;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const size_t i = (size_t(y) * p.width + x) * 3;
      if (PixelAt(&next.rgb[i]) != key || PixelAt(&p.rgb[i]) == key) continue;
      if (top < 0) top = y;
      bottom = y;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  if (top < 0) return Rect{};
  return Rect{uint16_t(left), uint16_t(top), uint16_t(right - left + 1), uint16_t(bottom - top + 1)};
}

Rect Union(const Rect& a, const Rect& b) {
  if (!a.width) return b;
  if (!b.width) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return Rect{uint16_t(x0), uint16_t(y0), uint16_t(x1 - x0), uint16_t(y1 - y0)};
}

// A reduced palette that holds the key colour exactly, for the key's pixels alone: in a
// free entry, else in place of the last one, whose pixels take their nearest other entry.
void KeepKey(const Picture& p, const Rect& r, uint32_t key, std::vector<uint8_t>& indices,
             std::vector<uint8_t>& palette) {
  size_t entries = palette.size() / 3;
  uint8_t k = uint8_t(entries < 256 ? entries : 255);
  if (entries == 256) {
    int nearest = 0;
    long best = -1;
    for (int i = 0; i < 255; ++i) {
      long d = 0;
      for (int c = 0; c < 3; ++c) {
        const long e = long(palette[i * 3 + c]) - palette[255 * 3 + c];
        d += e * e;
      }
      if (best < 0 || d < best) best = d, nearest = i;
    }
    for (uint8_t& i : indices)
      if (i == 255) i = uint8_t(nearest);
    palette.resize(255 * 3);
  }
  palette.push_back(uint8_t(key >> 16));
  palette.push_back(uint8_t(key >> 8));
  palette.push_back(uint8_t(key));
  for (uint16_t y = 0; y < r.height; ++y)
    for (uint16_t x = 0; x < r.width; ++x)
      if (PixelAt(&p.rgb[(size_t(r.y + y) * p.width + r.x + x) * 3]) == key) indices[size_t(y) * r.width + x] = k;
}

}  // namespace

struct GifWriter::Impl {
  Impl(const std::string& path, GifOptions o) : file(path), options(o) {}
  OutputFile file;
  GifOptions options;
  bool started = false;
  // The global table, decided by the survey or by the first picture.
  bool surveyed = false;
  bool survey_full = false;
  std::vector<uint32_t> global;
  ColourTable global_index;
  int global_bits = 1;
  // The picture waiting to be written, until the next says what of it is cleared, and the
  // canvas a viewer shows after the frames written so far.
  bool pending = false;
  Picture waiting;
  uint64_t waiting_ms = 0;
  Picture canvas;
  // Time: the player's, and the GIF's in hundredths.
  uint64_t player_ms = 0;
  uint64_t gif_cs = 0;
  bool slowed = false;
  // Scratch.
  Lzw lzw;
  std::vector<uint8_t> out, best, trial, plain, transparent, indices, palette;
  std::vector<uint32_t> colours;

  void Flush() {
    file.Write(out);
    out.clear();
  }

  void SetGlobal(const std::vector<uint32_t>& table) {
    global = table;
    global_index = ColourTable();
    std::vector<uint8_t> ignored;
    for (uint32_t c : global) global_index.Index(c, ignored);
    global_bits = BitsFor(std::max<size_t>(global.size(), 2));
  }

  void Start(const Picture& p) {
    if (!surveyed) {
      std::vector<uint32_t> first;
      if (ColoursOf(p, Rect{0, 0, p.width, p.height}, first)) SetGlobal(first);
    }
    out.insert(out.end(), {'G', 'I', 'F', '8', '9', 'a'});
    PutWord(out, p.width);
    PutWord(out, p.height);
    if (global.empty()) {
      out.insert(out.end(), {0x70, 0, 0});
    } else {
      out.push_back(uint8_t(0xF0 | (global_bits - 1)));
      out.insert(out.end(), {0, 0});
      PutTable(out, global, global_bits);
    }
    if (options.loop != 1) {
      // The loop extension counts the repeats after the first showing.
      unsigned repeats = options.loop == 0 ? 0 : std::min<uint32_t>(options.loop - 1, 65535);
      out.insert(out.end(), {0x21, 0xFF, 11});
      const char* app = "NETSCAPE2.0";
      out.insert(out.end(), app, app + 11);
      out.insert(out.end(), {3, 1});
      PutWord(out, repeats);
      out.push_back(0);
    }
    started = true;
  }

  unsigned Hundredths(uint64_t ms) {
    player_ms += ms;
    uint64_t target = (player_ms + 5) / 10;
    uint64_t d = target > gif_cs ? target - gif_cs : 0;
    if (d < 2) {
      d = 2;
      slowed = true;
    }
    d = std::min<uint64_t>(d, 65535);
    gif_cs += d;
    return unsigned(d);
  }

  // `next`: the picture that follows, when there is one.
  void Write(const Picture& p, uint64_t delay_ms, const Picture* next) {
    if (!started) Start(p);
    bool first = canvas.width != p.width || canvas.height != p.height;
    Rect r = first ? Rect{0, 0, p.width, p.height} : ChangedRect(canvas, p);
    if (r.width == 0) r = Rect{0, 0, 1, 1};  // only the delay is new
    // Where the next picture turns pixels transparent, this frame covers them and is
    // restored to the background after it.
    bool dispose = false;
    if (options.transparent && next && next->width == p.width && next->height == p.height) {
      Rect cleared = ClearedRect(p, *next, *options.transparent);
      if (cleared.width) {
        r = Union(r, cleared);
        dispose = true;
      }
    }
    const size_t n = size_t(r.width) * r.height;
    // Whether the rectangle shows the key colour, whose entry must then be the transparent one.
    bool keyed = false;
    if (options.transparent)
      for (uint16_t y = 0; y < r.height && !keyed; ++y)
        for (uint16_t x = 0; x < r.width && !keyed; ++x)
          keyed = PixelAt(&p.rgb[(size_t(r.y + y) * p.width + r.x + x) * 3]) == *options.transparent;

    // The table: the global one when it holds every colour of the rectangle.
    bool local = true;
    int bits = global_bits;
    indices.resize(n);
    if (!global.empty()) {
      local = false;
      uint8_t* o = indices.data();
      for (uint16_t y = 0; y < r.height && !local; ++y) {
        const uint8_t* px = p.rgb.data() + (size_t(r.y + y) * p.width + r.x) * 3;
        for (uint16_t x = 0; x < r.width; ++x, px += 3) {
          int i = global_index.Find(PixelAt(px));
          if (i < 0) {
            local = true;
            break;
          }
          *o++ = uint8_t(i);
        }
      }
    }
    bool exact = true;
    if (local) {
      if (!IndexRegion(p, r, indices, palette)) {
        QuantizeRegion(p, r, options.dither, indices, palette);
        if (keyed) KeepKey(p, r, *options.transparent, indices, palette);
        exact = false;
      }
      ColoursOfPalette(palette, colours);
      bits = BitsFor(std::max<size_t>(colours.size(), 2));
    }
    const int min_size = std::max(2, bits);

    // Plain: every pixel of the rectangle as it is.
    best.clear();
    lzw.Encode(indices.data(), nullptr, n, min_size, best);
    int transparent_index = -1;
    int key_index = -1;
    if (keyed) {
      key_index = local ? int(std::find(colours.begin(), colours.end(), *options.transparent) - colours.begin())
                        : global_index.Find(*options.transparent);
      transparent_index = key_index;
    }

    // Unchanged pixels transparent, or either transparent or their own colour, with an
    // index that no changed pixel uses as the transparent one.
    if (!first && exact) {
      std::array<bool, 256> used{};
      // The key's entry is transparent already: unchanged pixels can take it too.
      if (key_index >= 0) used.fill(true), used[key_index] = false;
      std::vector<bool> same(n);
      for (uint16_t y = 0; y < r.height; ++y) {
        const uint8_t* a = p.rgb.data() + (size_t(r.y + y) * p.width + r.x) * 3;
        const uint8_t* b = canvas.rgb.data() + (size_t(r.y + y) * p.width + r.x) * 3;
        for (uint16_t x = 0; x < r.width; ++x, a += 3, b += 3) {
          size_t i = size_t(y) * r.width + x;
          same[i] = std::memcmp(a, b, 3) == 0;
          if (!same[i] && key_index < 0) used[indices[i]] = true;
        }
      }
      int t = -1;
      for (int i = 0; i < (1 << bits) && t < 0; ++i)
        if (!used[i]) t = i;
      if (t >= 0) {
        transparent.resize(n);
        for (size_t i = 0; i < n; ++i) transparent[i] = same[i] ? uint8_t(t) : indices[i];
        const uint8_t* alts[] = {nullptr, indices.data()};
        for (const uint8_t* alt : alts) {
          trial.clear();
          lzw.Encode(transparent.data(), alt, n, min_size, trial);
          if (trial.size() < best.size()) {
            best.swap(trial);
            transparent_index = t;
          }
        }
      }
    }

    // Graphic control: leave the frame in place, the delay, the transparent index.
    out.insert(out.end(), {0x21, 0xF9, 4});
    out.push_back(uint8_t((dispose ? 2 : 1) << 2 | (transparent_index >= 0 ? 1 : 0)));
    PutWord(out, Hundredths(delay_ms));
    out.push_back(uint8_t(transparent_index >= 0 ? transparent_index : 0));
    out.push_back(0);
    out.push_back(0x2C);
    PutWord(out, r.x);
    PutWord(out, r.y);
    PutWord(out, r.width);
    PutWord(out, r.height);
    if (local) {
      out.push_back(uint8_t(0x80 | (bits - 1)));
      PutTable(out, colours, bits);
    } else {
      out.push_back(0);
    }
    out.insert(out.end(), best.begin(), best.end());
    Flush();
    canvas = p;
    if (dispose) {
      // What a viewer shows once the frame is restored to the background: transparent.
      const uint8_t key[3] = {uint8_t(*options.transparent >> 16), uint8_t(*options.transparent >> 8),
                              uint8_t(*options.transparent)};
      for (uint16_t y = 0; y < r.height; ++y)
        for (uint16_t x = 0; x < r.width; ++x)
          std::memcpy(&canvas.rgb[(size_t(r.y + y) * p.width + r.x + x) * 3], key, 3);
    }
  }
};

GifWriter::GifWriter(const std::string& path, GifOptions options)
    : impl_(std::make_unique<Impl>(path, options)) {}

GifWriter::~GifWriter() = default;

FrameTiming GifWriter::Timing() const { return {.keeps_unseen = true, .loops_back = impl_->options.loop != 1}; }

void GifWriter::Survey(const Picture& p, uint64_t) {
  Impl& m = *impl_;
  if (!m.surveyed) {
    m.surveyed = true;
    m.global.clear();
  }
  if (m.survey_full) return;
  if (!ColoursOf(p, Rect{0, 0, p.width, p.height}, m.colours)) return;
  // Greedy: the colours of each picture join the table while it still holds them all.
  std::vector<uint32_t> merged = m.global;
  ColourTable have;
  std::vector<uint8_t> ignored;
  for (uint32_t c : merged) have.Index(c, ignored);
  for (uint32_t c : m.colours)
    if (have.Find(c) < 0) {
      if (merged.size() == 256) return;
      merged.push_back(c);
      have.Index(c, ignored);
    }
  m.SetGlobal(merged);
  if (merged.size() == 256) m.survey_full = true;
}

void GifWriter::Add(const Picture& p, uint64_t delay_ms) {
  // Each frame waits for the next, which says what of it a viewer must clear.
  Impl& m = *impl_;
  if (m.pending) m.Write(m.waiting, m.waiting_ms, &p);
  m.waiting = p;
  m.waiting_ms = delay_ms;
  m.pending = true;
}

void GifWriter::Finish() {
  Impl& m = *impl_;
  if (m.pending) m.Write(m.waiting, m.waiting_ms, nullptr);
  m.pending = false;
  if (!m.started) throw Failure("a GIF needs at least one frame");
  m.out.push_back(0x3B);
  m.Flush();
  m.file.Commit();
}

std::vector<std::string> GifWriter::Notes() const {
  const Impl& m = *impl_;
  if (!m.slowed || m.gif_cs * 10 <= m.player_ms + 5) return {};
  char text[240];
  std::snprintf(text, sizeof text,
                "the GIF plays slower than the player (%.2f s against %.2f s): browsers show "
                "delays under 2 hundredths of a second as 10, so no frame gets less than 2",
                double(m.gif_cs) / 100, double(m.player_ms) / 1000);
  return {text};
}

}  // namespace flicpack
