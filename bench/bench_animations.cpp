/*
 * Synthesizes flic files in memory from seeded pseudo-random pictures, so a given name yields the
 * same pixels on each run. IndexPictures draws 8-bit colour indices. The delta builders pass them,
 * with shifting palettes or converted to direct colour, to the flic writer's
 * AnimationFromPictures, while FullFrames assembles its frames chunk by chunk. MakeBenchAnimation
 * picks the builder, size and seed by name and returns the bytes with the screen depth and card to
 * play them on.
 */
#include "bench_animations.h"

#include <algorithm>
#include <stdexcept>

#include "flic/raw_chunks.h"

namespace flicrun::bench {
namespace {

namespace enc = encode;

// x and y are the position in picture 0. Later positions are computed from it and the picture
// number, so a sprite is never updated while pictures are made.
struct Sprite {
  uint32_t x, y, vx, vy;
  std::vector<uint8_t> pixels;  // colour indices, w x h
};

// Colour-index pictures: a background of flat runs with a few patches of noise (so that a
// byte run holds runs and literals both), and sprites that move a little every picture.
// About 3 % of the picture changes from one picture to the next.
std::vector<std::vector<uint8_t>> IndexPictures(uint16_t w, uint16_t h, uint32_t count, uint64_t seed) {
  // One generator feeds patches, then sprites, so adding, removing or reordering a draw changes
  // all the values after it and with them the file.
  Rng rng{seed};
  std::vector<uint8_t> background(size_t(w) * h);
  // Bands 24 pixels wide and 16 high take indices 16 to 195, below the sprite colours from 200 up.
  // At x = 48, y = 32 the index is 16 + 2 + 2 = 20.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) background[size_t(y) * w + x] = uint8_t(16 + (x / 24 + y / 16) % 180);
  for (int patch = 0; patch < 6; ++patch) {
    uint32_t pw = w / 6, ph = h / 8;
    uint32_t px = rng.Below(w - pw), py = rng.Below(h - ph);
    for (uint32_t y = py; y < py + ph; ++y)
      for (uint32_t x = px; x < px + pw; ++x) background[size_t(y) * w + x] = uint8_t(rng.Next());
  }
  // At 320 x 200 a sprite is 20 x 8, so six cover 960 of 64000 pixels, 1.5 %. A move touches both
  // the old and the new place, hence about 3 %.
  const uint32_t sw = w / 16, sh = h / 24;
  std::vector<Sprite> sprites(6);
  for (Sprite& s : sprites) {
    s.x = rng.Below(w - sw);
    s.y = rng.Below(h - sh);
    s.vx = 1 + rng.Below(3);
    s.vy = 1 + rng.Below(2);
    s.pixels.resize(size_t(sw) * sh);
    // The base lies in 200 to 215, the entries PaletteOf rotates, so sprites change colour as well
    // as place.
    uint8_t base = uint8_t(200 + rng.Below(16));
    for (size_t i = 0; i < s.pixels.size(); ++i)
      s.pixels[i] = rng.Below(4) == 0 ? uint8_t(rng.Next()) : base;
  }
  std::vector<std::vector<uint8_t>> pictures;
  for (uint32_t p = 0; p < count; ++p) {
    std::vector<uint8_t> picture = background;
    for (const Sprite& s : sprites) {
      // The modulo keeps the whole sprite inside the picture, so the row copies need no clipping.
      // With w - sw = 300, a start of 290 and a step of 12, picture 1 has x0 = 302 % 300 = 2.
      uint32_t x0 = (s.x + s.vx * p * 4) % (w - sw), y0 = (s.y + s.vy * p * 3) % (h - sh);
      for (uint32_t y = 0; y < sh; ++y)
        std::copy_n(&s.pixels[size_t(y) * sw], sw, &picture[size_t(y0 + y) * w + x0]);
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

// The hue ramps; picture p has the sixteen sprite colours turned on by p.
enc::Palette PaletteOf(uint32_t p) {
  const enc::Palette palette = HueRamps();
  enc::Palette turned = palette;
  // Reads come from the unturned copy, so no entry is overwritten before it is used. For p = 1,
  // entry 200 takes colour 201 and entry 215 takes colour 200.
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) turned[size_t(3 * (200 + i) + c)] = palette[size_t(3 * (200 + (i + p) % 16) + c)];
  return turned;
}

}  // namespace

encode::Palette HueRamps() {
  enc::Palette palette{};
  for (int i = 0; i < 256; ++i) {
    // The casts wrap modulo 256, making red and blue repeating ramps: i = 52 gives red 260 - 256 =
    // 4.
    palette[size_t(3 * i)] = uint8_t(i * 5);
    palette[size_t(3 * i + 1)] = uint8_t(255 - i);
    palette[size_t(3 * i + 2)] = uint8_t(i * 3 + 40);
  }
  return palette;
}

std::vector<uint8_t> DirectPicture(const std::vector<uint8_t>& indices, uint16_t depth) {
  static const enc::Palette palette = HueRamps();
  // Any depth other than 24 is stored as two-byte pixels.
  const size_t size = depth == 24 ? 3 : 2;
  std::vector<uint8_t> out(indices.size() * size);
  for (size_t i = 0; i < indices.size(); ++i) {
    const uint8_t* rgb = &palette[size_t(indices[i]) * 3];
    if (size == 3) {
      out[3 * i] = rgb[2];
      out[3 * i + 1] = rgb[1];
      out[3 * i + 2] = rgb[0];
    } else {
      // Each channel keeps its top five bits, and the word is stored low byte first. Index 52 is
      // (4, 203, 196), which becomes 0, 25, 24, the word 0x0338 and the bytes 38 03.
      uint16_t v = uint16_t((rgb[0] >> 3) << 10 | (rgb[1] >> 3) << 5 | (rgb[2] >> 3));
      out[2 * i] = uint8_t(v);
      out[2 * i + 1] = uint8_t(v >> 8);
    }
  }
  return out;
}

namespace {

BenchAnimation Base(const std::string& name, uint16_t w, uint16_t h, uint16_t bits) {
  BenchAnimation a;
  a.name = name;
  a.width = w;
  a.height = h;
  a.screen_bits = bits;
  a.card = VideoCard::Standard();
  return a;
}

BenchAnimation Delta8(const std::string& name, uint16_t w, uint16_t h, uint32_t pictures, uint64_t seed) {
  BenchAnimation a = Base(name, w, h, 8);
  enc::PictureSequence s;
  s.width = w;
  s.height = h;
  s.pictures = IndexPictures(w, h, pictures, seed);
  for (uint32_t p = 0; p < pictures; ++p) s.palettes.push_back(PaletteOf(p));
  enc::Animation anim = enc::AnimationFromPictures(s);
  if (w == 320 && h == 200) {
    // Every other delta as a line delta, the other kind the 320 x 200 screen takes.
    for (size_t f = 1; f < anim.frames.size(); f += 2) {
      // Frame f turns picture f - 1 into picture f; an f equal to the picture count is the ring
      // frame, which leads back to picture 0.
      const size_t from = f - 1, to = f < pictures ? f : 0;
      for (enc::Chunk& c : anim.frames[f].chunks)
        if (c.type == enc::kWordDelta) c = enc::EncodeLineDelta(s.pictures[from], s.pictures[to], w, h);
    }
  }
  a.flic = enc::Write(anim);
  a.pictures = uint32_t(anim.frames.size() - 1);
  return a;
}

BenchAnimation Direct(const std::string& name, uint16_t depth, uint16_t bits, uint64_t seed) {
  BenchAnimation a = Base(name, 640, 480, bits);
  enc::PictureSequence s;
  s.width = 640;
  s.height = 480;
  s.depth = depth;
  // The indices become fixed colours here, so no palette goes into the sequence.
  for (auto& p : IndexPictures(640, 480, 16, seed)) s.pictures.push_back(DirectPicture(p, depth));
  enc::Animation anim = enc::AnimationFromPictures(s);
  a.flic = enc::Write(anim);
  a.pictures = uint32_t(anim.frames.size() - 1);
  if (bits == 32) {
    // A card whose only true-colour mode at 640 x 480 has 32-bit pixels.
    auto& modes = a.card.modes;
    modes.erase(std::remove_if(modes.begin(), modes.end(),
                               [](const VesaModeEntry& m) { return m.bits == 24 && m.width == 640; }),
                modes.end());
    a.real_card = false;
  }
  return a;
}

// Every frame a whole picture in one chunk of `type` (byte run or literal).
BenchAnimation FullFrames(const std::string& name, uint16_t w, uint16_t h, uint16_t type, uint64_t seed) {
  BenchAnimation a = Base(name, w, h, 8);
  const uint32_t count = 8;
  auto pictures = IndexPictures(w, h, count, seed);
  enc::Animation anim;
  anim.width = w;
  anim.height = h;
  auto frame_of = [&](uint32_t p) {
    enc::Frame f;
    f.chunks.push_back(type == enc::kLiteral ? enc::EncodeLiteral(pictures[p])
                                             : enc::EncodeByteRun(pictures[p], w, h));
    return f;
  };
  anim.frames.push_back(frame_of(0));
  // The palette goes ahead of the first picture's chunk and is not sent again, so the ring frame
  // relies on it still being set.
  anim.frames[0].chunks.insert(anim.frames[0].chunks.begin(), enc::EncodePalette(enc::kPalette256, PaletteOf(0)));
  for (uint32_t p = 1; p < count; ++p) anim.frames.push_back(frame_of(p));
  anim.frames.push_back(frame_of(0));  // the ring frame
  a.flic = enc::Write(anim);
  // Eight pictures and the ring frame make nine frames; a pass counts eight, leaving out the
  // opening frame.
  a.pictures = uint32_t(anim.frames.size() - 1);
  return a;
}

}  // namespace

std::vector<std::string> BenchAnimationNames() {
  return {"8bit_320x200",  "8bit_640x480",   "8bit_1024x768",       "15bit_640x480",
          "24bit_640x480", "32bit_640x480",  "byterun_1024x768",    "literal_640x480"};
}

// A name added here must also go into BenchAnimationNames to be listed, and a listed name without
// a branch here throws.
BenchAnimation MakeBenchAnimation(const std::string& name) {
  if (name == "8bit_320x200") return Delta8(name, 320, 200, 16, 1);
  if (name == "8bit_640x480") return Delta8(name, 640, 480, 16, 2);
  if (name == "8bit_1024x768") return Delta8(name, 1024, 768, 16, 3);
  if (name == "15bit_640x480") return Direct(name, 15, 15, 4);
  if (name == "24bit_640x480") return Direct(name, 24, 24, 5);
  if (name == "32bit_640x480") return Direct(name, 24, 32, 6);
  if (name == "byterun_1024x768") return FullFrames(name, 1024, 768, enc::kByteRun, 7);
  if (name == "literal_640x480") return FullFrames(name, 640, 480, enc::kLiteral, 8);
  throw std::invalid_argument("no benchmark animation " + name);
}

// The single palette stays fixed, so just the sprites move. Pictures are drawn after all random
// values, so a longer animation begins with the same pictures as a shorter one.
std::vector<uint8_t> SmallAnimation(uint16_t speed, uint32_t pictures) {
  enc::PictureSequence s;
  s.width = 320;
  s.height = 200;
  s.speed = speed;
  s.pictures = IndexPictures(320, 200, pictures, 9);
  s.palettes.push_back(PaletteOf(0));
  return enc::Write(enc::AnimationFromPictures(s));
}

}  // namespace flicrun::bench
