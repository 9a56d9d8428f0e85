#include "read/apng_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "read/compositor.h"
#include "read/png_reader.h"
#include "services/files.h"

namespace flicpack {

namespace {

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Packs the four letters in the byte order Be32 gives a chunk's type, so the two compare directly.
// The array reference takes a literal of exactly four letters; another length does not compile.
constexpr uint32_t Tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

struct Chunk {
  uint32_t type = 0;
  std::span<const uint8_t> data;
};

// The chunks of a PNG up to IEND. `strict`: a chunk that reaches past the file or fails its
// checksum is a Failure; otherwise the list ends there.
std::vector<Chunk> Chunks(std::span<const uint8_t> b, const std::string& name, bool strict) {
  std::vector<Chunk> chunks;
  // Past the 8-byte signature, which the callers check first with LooksLikePng.
  size_t pos = 8;
  while (pos < b.size()) {
    if (b.size() - pos < 12) {
      if (strict) throw Failure(name + ": damaged PNG (the file ends inside a chunk)");
      break;
    }
    const uint32_t length = Be32(&b[pos]);
    // Compared by subtraction, so a huge stated length cannot wrap a sum. The 12 bytes are length,
    // type and checksum, known to fit from the test above.
    if (length > b.size() - pos - 12) {
      if (strict) throw Failure(name + ": damaged PNG (the file ends inside a chunk)");
      break;
    }
    if (strict && uint32_t(crc32(0, &b[pos + 4], uInt(length) + 4)) != Be32(&b[pos + 8 + length]))
      throw Failure(name + ": damaged PNG (a chunk's checksum is wrong)");
    Chunk c{Be32(&b[pos + 4]), b.subspan(pos + 8, length)};
    chunks.push_back(c);
    pos += 12 + size_t(length);
    if (c.type == Tag("IEND")) break;
  }
  return chunks;
}

void PutChunk(std::vector<uint8_t>& out, uint32_t type, std::span<const uint8_t> data) {
  const size_t at = out.size();
  const uint32_t length = uint32_t(data.size());
  out.insert(out.end(), {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length),
                         uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type)});
  out.insert(out.end(), data.begin(), data.end());
  // The checksum covers the type and the data but not the length, hence the start 4 bytes into the
  // chunk.
  const uint32_t crc = uint32_t(crc32(0, out.data() + at + 4, uInt(data.size()) + 4));
  out.insert(out.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
}

struct Frame {
  uint32_t width = 0, height = 0, x = 0, y = 0;
  uint32_t delay_ms = 100;
  Dispose dispose = Dispose::kNone;
  Blend blend = Blend::kSource;
  std::vector<std::span<const uint8_t>> data;  // its IDAT or fdAT contents, in order
};


// What browsers make of a PNG's animation chunks: the frames, those frame controls that
// some image data follows (a frame control that another follows at once is passed over),
// the first `num_frames` of them. An animation of no frames (num_frames 0) is its default
// image, a still picture.
struct Layout {
  bool animation = false;  // an animation control before the image data
  uint32_t announced = 0;  // its number of frames
  uint32_t plays = 0;
  uint32_t frames = 0;           // frame controls that image data follows
  bool image_is_frame = false;   // a frame control comes before the default image
};

Layout LayoutOf(const std::vector<Chunk>& chunks) {
  Layout l;
  bool image_seen = false, control_open = false;
  for (const Chunk& c : chunks) {
    if (c.type == Tag("acTL") && !image_seen && c.data.size() >= 8) {
      l.animation = true;
      l.announced = Be32(c.data.data());
      l.plays = Be32(c.data.data() + 4);
    } else if (c.type == Tag("fcTL")) {
      control_open = true;
    } else if (c.type == Tag("IDAT") || c.type == Tag("fdAT")) {
      if (c.type == Tag("IDAT") && !image_seen) l.image_is_frame = control_open;
      if (c.type == Tag("IDAT")) image_seen = true;
      if (control_open && (c.type == Tag("fdAT") || l.image_is_frame)) ++l.frames;
      control_open = false;
    }
  }
  return l;
}

}  // namespace

bool ProbeApng(std::span<const uint8_t> png, ApngInfo* info) {
  if (!LooksLikePng(png)) return false;
  const Layout l = LayoutOf(Chunks(png, "", false));
  if (!l.animation) return false;
  const uint32_t shown = std::min(l.announced, l.frames);
  // Browsers show the default image alone where the animation has no frames, or where its
  // one frame is that image: a still PNG, read as one.
  if (l.announced == 0 || (shown == 1 && l.image_is_frame)) return false;
  if (info) *info = ApngInfo{shown, l.plays};
  return true;
}


void ReadApng(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
              const ReadLimits& limits, const PictureSink& sink, const ReadProgress& progress) {
  if (!LooksLikePng(bytes)) throw Failure(name + ": not a PNG file");
  std::vector<Chunk> chunks = Chunks(bytes, name, true);
  if (chunks.empty() || chunks[0].type != Tag("IHDR") || chunks[0].data.size() != 13)
    throw Failure(name + ": damaged PNG (its header is missing)");
  const std::span<const uint8_t> ihdr = chunks[0].data;
  const uint32_t width = Be32(ihdr.data()), height = Be32(ihdr.data() + 4);
  if (width == 0 || height == 0 || width > 65535 || height > 65535 || uint64_t(width) * height > limits.max_pixels)
    throw Failure(name + ": its picture of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is " +
                  (width == 0 || height == 0 ? "empty" : limits.too_large));

  // The frames and the chunks every frame's stream needs (the palette and its alpha).
  std::vector<Frame> frames;
  std::vector<const Chunk*> shared;
  std::vector<std::span<const uint8_t>> image;  // the default image's data
  bool image_seen = false, image_is_frame = false;
  for (const Chunk& c : chunks) {
    if (c.type == Tag("PLTE") || c.type == Tag("tRNS")) {
      if (!image_seen) shared.push_back(&c);
    } else if (c.type == Tag("fcTL")) {
      if (c.data.size() < 26) throw Failure(name + ": frame " + std::to_string(frames.size() + 1) + ": damaged frame control");
      if (frames.size() >= limits.max_pictures)
        throw Failure(name + ": more than " + std::to_string(limits.max_pictures) + " pictures");
      const uint8_t* d = c.data.data();
      Frame f;
      f.width = Be32(d + 4), f.height = Be32(d + 8), f.x = Be32(d + 12), f.y = Be32(d + 16);
      const uint32_t num = Be16(d + 20), den = Be16(d + 22) ? Be16(d + 22) : 100;
      f.delay_ms = uint32_t((uint64_t(num) * 1000 + den / 2) / den);
      if (f.delay_ms <= 10) f.delay_ms = 100;
      const std::string where = name + ": frame " + std::to_string(frames.size() + 1) + ": ";
      if (f.width == 0 || f.height == 0 || uint64_t(f.x) + f.width > width || uint64_t(f.y) + f.height > height)
        throw Failure(where + "its rectangle lies outside the picture");
      // Dispose ops 0 none, 1 clear to transparent, 2 previous; blend ops 0 source, 1 over.
      if (d[24] > 2 || d[25] > 1) throw Failure(where + "an unknown dispose or blend op");
      f.dispose = d[24] == 1 ? Dispose::kBackground : d[24] == 2 ? Dispose::kPrevious : Dispose::kNone;
      f.blend = d[25] == 1 ? Blend::kOver : Blend::kSource;
      frames.push_back(std::move(f));
    } else if (c.type == Tag("IDAT")) {
      // The default image is a frame when a frame control comes before it, else a picture
      // outside the animation.
      if (!image_seen) image_is_frame = !frames.empty();
      image_seen = true;
      image.push_back(c.data);
      if (image_is_frame) frames.back().data.push_back(c.data);
    } else if (c.type == Tag("fdAT")) {
      if (c.data.size() < 4) throw Failure(name + ": frame " + std::to_string(frames.size()) + ": damaged frame data");
      if (!frames.empty()) frames.back().data.push_back(c.data.subspan(4));
    }
  }
  if (image.empty()) throw Failure(name + ": damaged PNG (no image data)");
  // What browsers show: a frame control without image data is passed over; of the rest,
  // as many as the animation control says. An animation of no frames is its default image.
  std::erase_if(frames, [](const Frame& f) { return f.data.empty(); });
  const Layout layout = LayoutOf(chunks);
  if (!layout.animation || layout.announced == 0) {
    Frame still;
    still.width = width, still.height = height;
    still.data = image;
    frames = {still};
  } else if (frames.size() > layout.announced) {
    frames.resize(layout.announced);
  }
  if (frames.empty())
    throw Failure(name + ": no frame of the animation holds a picture (browsers show nothing for it)");
  // (A first frame that disposes to previous goes back to the canvas it started on, all
  // transparent: the compositor keeps that as it keeps any other.)
  Compositor screen(width, height, background);
  std::vector<uint8_t> stream, rgba;
  for (size_t n = 0; n < frames.size(); ++n) {
    const Frame& f = frames[n];
    const std::string where = name + ": frame " + std::to_string(n + 1);
    // The frame as a PNG of its own size.
    stream.assign({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    uint8_t header[13];
    std::memcpy(header, ihdr.data(), 13);
    for (int k = 0; k < 4; ++k) header[k] = uint8_t(f.width >> (24 - 8 * k)), header[4 + k] = uint8_t(f.height >> (24 - 8 * k));
    PutChunk(stream, Tag("IHDR"), header);
    for (const Chunk* c : shared) PutChunk(stream, c->type, c->data);
    for (std::span<const uint8_t> d : f.data) PutChunk(stream, Tag("IDAT"), d);
    PutChunk(stream, Tag("IEND"), {});
    uint32_t fw = 0, fh = 0;
    DecodePngRgba(stream, where, limits, fw, fh, rgba);
    if (fw != f.width || fh != f.height) throw Failure(where + ": damaged frame data");

    screen.Begin(FrameRect{f.x, f.y, f.width, f.height}, f.blend, f.dispose);
    const size_t row = size_t(f.width) * 4;
    for (uint32_t y = 0; y < f.height; ++y) screen.Row(y, std::span(rgba).subspan(y * row, row));
    InputPicture p;
    screen.Show(p);
    p.delay_ms = f.delay_ms;
    p.frame = uint32_t(n + 1);
    if (progress) progress(double(n + 1) / double(frames.size()));
    if (!sink(p)) return;
  }
}

}  // namespace flicpack
