#include "dense_animations.h"

#include <algorithm>
#include <stdexcept>

#include "flic/raw_chunks.h"

namespace flicrun::bench {
namespace {

namespace enc = encode;

struct Box {
  int32_t x, y, vx, vy;
  std::vector<uint8_t> texture;  // bw x bh colour indices that move with the box
};

// Colour-index pictures, made one at a time: a background of flat bands on which 2 % of
// the pixels take a random value every picture (and keep it), under five boxes a sixth of
// the picture's width and height, textured in 8 x 8 squares, that move a few pixels a
// picture and bounce off the edges. With `runs`, there are no boxes, and the changes are
// short runs of 1 to 4 pixels at random places, one in every 23 pixels: many packets, each
// copying a word or two.
class DensePictures {
 public:
  DensePictures(uint16_t w, uint16_t h, uint64_t seed, bool runs = false)
      : w_(w), h_(h), runs_(runs), rng_{seed}, ground_(size_t(w) * h) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) ground_[size_t(y) * w + x] = uint8_t(16 + (x / 24 + y / 16) % 180);
    bw_ = w / 6;
    bh_ = h / 6;
    for (Box& b : boxes_) {
      b.x = int32_t(rng_.Below(w - bw_));
      b.y = int32_t(rng_.Below(h - bh_));
      b.vx = int32_t(2 + rng_.Below(4)) * (rng_.Below(2) ? 1 : -1);
      b.vy = int32_t(1 + rng_.Below(3)) * (rng_.Below(2) ? 1 : -1);
      b.texture.resize(size_t(bw_) * bh_);
      for (uint8_t& t : b.texture) t = uint8_t(200 + rng_.Below(40));
    }
  }

  // The next picture; the first call gives the first.
  std::vector<uint8_t> Next() {
    if (started_ && runs_) {
      const uint32_t changes = uint32_t(w_) * h_ / 23;
      for (uint32_t i = 0; i < changes; ++i) {
        const uint32_t at = rng_.Below(uint32_t(ground_.size()) - 4), n = 1 + rng_.Below(4);
        for (uint32_t k = 0; k < n; ++k) ground_[at + k] = uint8_t(rng_.Next());
      }
    } else if (started_) {
      const uint32_t changes = uint32_t(w_) * h_ / 50;
      for (uint32_t i = 0; i < changes; ++i) ground_[rng_.Below(uint32_t(ground_.size()))] = uint8_t(rng_.Next());
    }
    if (started_) {
      for (Box& b : boxes_) {
        if (b.x + b.vx < 0 || b.x + b.vx + int32_t(bw_) > w_) b.vx = -b.vx;
        if (b.y + b.vy < 0 || b.y + b.vy + int32_t(bh_) > h_) b.vy = -b.vy;
        b.x += b.vx;
        b.y += b.vy;
      }
    }
    started_ = true;
    std::vector<uint8_t> picture = ground_;
    if (runs_) return picture;
    for (const Box& b : boxes_)
      for (uint32_t y = 0; y < bh_; ++y)
        for (uint32_t x = 0; x < bw_; ++x)
          picture[size_t(b.y + y) * w_ + b.x + x] = b.texture[y * bw_ + x];
    return picture;
  }

 private:
  uint16_t w_, h_;
  bool runs_;
  uint32_t bw_ = 0, bh_ = 0;
  Rng rng_;
  std::vector<uint8_t> ground_;
  Box boxes_[5];
  bool started_ = false;
};

int16_t Word(const std::vector<uint8_t>& p, size_t& at) {
  int16_t w = int16_t(p[at] | p[at + 1] << 8);
  at += 2;
  return w;
}

// The packets of a delta chunk and the screen bytes they write (`stored`: bytes of a
// pixel in the chunk, `shown`: on the screen).
void CountPackets(const enc::Chunk& c, uint32_t stored, uint32_t shown, uint32_t& packets, uint32_t& bytes) {
  const std::vector<uint8_t>& p = c.payload;
  size_t at = 0;
  if (c.type == enc::kLineDelta) {
    Word(p, at);
    const uint32_t lines = uint16_t(Word(p, at));
    for (uint32_t l = 0; l < lines; ++l) {
      for (uint32_t k = p[at++]; k > 0; --k, ++packets) {
        ++at;
        const int32_t n = int8_t(p[at++]);
        at += n > 0 ? uint32_t(n) : n < 0 ? 1 : 0;
        bytes += uint32_t(n < 0 ? -n : n);
      }
    }
    return;
  }
  if (c.type != enc::kWordDelta && c.type != enc::kDirectWordDelta) return;
  const bool words = c.type == enc::kWordDelta;
  for (int32_t lines = Word(p, at); lines > 0;) {
    const int32_t w = Word(p, at);
    if (w < 0) continue;
    for (int32_t k = w; k > 0; --k, ++packets) {
      ++at;
      const int32_t n = int8_t(p[at++]);
      if (words) {
        at += n < 0 ? 2 : 2 * uint32_t(n);
        bytes += 2 * uint32_t(n < 0 ? -n : n);
      } else {
        at += n < 0 ? stored : stored * uint32_t(n);
        bytes += shown * uint32_t(n < 0 ? -n : n);
      }
    }
    --lines;
  }
}

constexpr uint32_t kPictures = 200;

DenseAnimation Make(const std::string& name, uint16_t w, uint16_t h, uint16_t depth, uint16_t screen_bits,
                    bool fli, uint64_t seed, bool runs = false) {
  DenseAnimation d;
  BenchAnimation& a = d.animation;
  a.name = name;
  a.width = w;
  a.height = h;
  a.screen_bits = screen_bits;
  a.card = VideoCard::Standard();
  if (screen_bits == 32) {
    // A card whose only true-colour mode at this size has 32-bit pixels.
    auto& modes = a.card.modes;
    modes.erase(std::remove_if(modes.begin(), modes.end(),
                               [&](const VesaModeEntry& m) { return m.bits == 24 && m.width == w; }),
                modes.end());
    a.real_card = false;
  }
  const bool direct = depth != 8;
  const uint32_t stored = depth == 24 ? 3 : depth == 15 ? 2 : 1;
  const uint32_t shown = screen_bits == 32 ? 4 : stored;
  const uint16_t row = uint16_t(w * stored);

  enc::Animation anim;
  anim.magic = fli ? enc::kFliMagic : depth == 15 ? 0 : enc::kFlcMagic;
  anim.width = w;
  anim.height = h;
  anim.depth = depth;
  auto delta = [&](const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
    enc::Frame f;
    if (fli)
      f.chunks.push_back(enc::EncodeLineDelta(from, to, row, h));
    else if (direct)
      f.chunks.push_back(enc::EncodeDirectWordDelta(from, to, w, h, int(stored)));
    else
      f.chunks.push_back(enc::EncodeWordDelta(from, to, w, h));
    uint32_t packets = 0, bytes = 0;
    CountPackets(f.chunks.back(), stored, shown, packets, bytes);
    d.packets.push_back(packets);
    d.bytes_written.push_back(bytes);
    anim.frames.push_back(std::move(f));
  };

  DensePictures source(w, h, seed, runs);
  auto next = [&] {
    std::vector<uint8_t> p = source.Next();
    return direct ? DirectPicture(p, depth) : p;
  };
  const std::vector<uint8_t> first = next();
  enc::Frame f0;
  if (direct) {
    f0.chunks.push_back(enc::EncodeDirectByteRun(first, w, h, int(stored)));
  } else {
    f0.chunks.push_back(enc::EncodePalette(fli ? enc::kPalette64 : enc::kPalette256, HueRamps()));
    f0.chunks.push_back(enc::EncodeByteRun(first, row, h));
  }
  anim.frames.push_back(std::move(f0));
  std::vector<uint8_t> previous = first;
  for (uint32_t i = 1; i < kPictures; ++i) {
    std::vector<uint8_t> current = next();
    delta(previous, current);
    previous = std::move(current);
  }
  delta(previous, first);  // the ring frame
  a.flic = enc::Write(anim);
  a.pictures = uint32_t(anim.frames.size() - 1);
  return d;
}

}  // namespace

std::vector<std::string> DenseAnimationNames() {
  return {"dense8_1024x768",  "dense8runs_1024x768", "dense8_320x200",  "dense15_640x480",
          "dense24_640x480", "dense32_640x480", "densefli_320x200"};
}

DenseAnimation MakeDenseAnimation(const std::string& name) {
  if (name == "dense8_1024x768") return Make(name, 1024, 768, 8, 8, false, 11);
  if (name == "dense8runs_1024x768") return Make(name, 1024, 768, 8, 8, false, 17, true);
  if (name == "dense8_320x200") return Make(name, 320, 200, 8, 8, false, 12);
  if (name == "dense15_640x480") return Make(name, 640, 480, 15, 15, false, 13);
  if (name == "dense24_640x480") return Make(name, 640, 480, 24, 24, false, 14);
  if (name == "dense32_640x480") return Make(name, 640, 480, 24, 32, false, 15);
  if (name == "densefli_320x200") return Make(name, 320, 200, 8, 8, true, 16);
  throw std::invalid_argument("no dense benchmark animation " + name);
}

}  // namespace flicrun::bench
