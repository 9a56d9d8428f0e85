// Random pictures, encoded into an animation and played by the player on the test
// platform, give back the pictures on the screen: every frame of two passes, the second
// one served by the replay cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"
#include "expected_screen.h"
#include "support/test_platform.h"

namespace flicrun::encode {
namespace {


struct Format {
  const char* name;
  uint16_t width, height, depth;
  bool fli = false;
  int pictures = 4;
  bool palette_per_picture = false;
  // When nonzero, a card with one 640 x 480 mode of these bits (and 16 KiB granularity)
  // instead of the usual card.
  uint8_t only_mode_bits = 0;
};

// Pictures with what real animations have: noise, solid stretches, and later pictures that
// change only some rectangles of the one before.
class PictureMaker {
 public:
  PictureMaker(const Format& f, uint32_t seed)
      : f_(f), rng_(seed), row_bytes_(RowBytes(f.width, f.depth)),
        pixel_size_(f.depth == 24 ? 3 : (f.depth == 15 || f.depth == 16) ? 2 : 1) {}

  Bytes First() {
    Bytes p(static_cast<size_t>(row_bytes_) * f_.height);
    for (auto& b : p) b = Byte();
    for (int i = 0; i < 6; ++i) Rectangle(p, true);
    ClearOneBitPadding(p);
    return p;
  }
  Bytes Next(const Bytes& previous) {
    Bytes p = previous;
    int changes = Uniform(0, 5);
    for (int i = 0; i < changes; ++i) Rectangle(p, Uniform(0, 1) == 0);
    ClearOneBitPadding(p);
    return p;
  }
  Palette RandomPalette() {
    Palette pal;
    for (auto& c : pal) c = Byte();
    return pal;
  }

 private:
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  uint8_t Byte() { return static_cast<uint8_t>(Uniform(0, 255)); }

  // The bits right of a one-bit picture's last pixel are shown too: keep them clear.
  void ClearOneBitPadding(Bytes& p) {
    if (f_.depth != 1 || f_.width % 8 == 0) return;
    uint8_t keep = static_cast<uint8_t>(0xFF << (8 - f_.width % 8));
    for (int y = 0; y < f_.height; ++y) p[(static_cast<size_t>(y) + 1) * row_bytes_ - 1] &= keep;
  }

  // A rectangle of whole units (pixels, or bytes of one-bit rows), solid or noise.
  void Rectangle(Bytes& p, bool solid) {
    int units = static_cast<int>(row_bytes_) / pixel_size_;
    int x0 = Uniform(0, units - 1), x1 = Uniform(x0, units - 1);
    int y0 = Uniform(0, f_.height - 1), y1 = Uniform(y0, f_.height - 1);
    Bytes colour(pixel_size_);
    for (auto& b : colour) b = Byte();
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        for (int k = 0; k < pixel_size_; ++k)
          p[static_cast<size_t>(y) * row_bytes_ + x * pixel_size_ + k] =
              solid ? colour[k] : Byte();
  }

  const Format& f_;
  std::mt19937 rng_;
  uint32_t row_bytes_;
  int pixel_size_;
};

void ShowsEveryPicture(const Format& f, const PictureSequence& s);

void PlayBack(const Format& f, uint32_t seed) {
  SCOPED_TRACE(std::string(f.name) + " seed " + std::to_string(seed));
  PictureMaker maker(f, seed);
  PictureSequence s{.width = f.width, .height = f.height, .depth = f.depth, .speed = 0,
                    .fli = f.fli};
  s.pictures.push_back(maker.First());
  for (int i = 1; i < f.pictures; ++i) s.pictures.push_back(maker.Next(s.pictures.back()));
  bool indexed = f.depth == 1 || f.depth == 8;
  if (indexed) {
    s.palettes.push_back(maker.RandomPalette());
    if (f.depth == 1) {  // black and white, so the set bits show
      s.palettes[0].fill(255);
      s.palettes[0][0] = s.palettes[0][1] = s.palettes[0][2] = 0;
    }
    for (int i = 1; f.palette_per_picture && i < f.pictures; ++i) {
      Palette next = s.palettes.back();
      for (int k = 0; k < 40; ++k) next[(k * 37 + i * 11) % 768] ^= 0xC4;
      s.palettes.push_back(next);
    }
  }
  ShowsEveryPicture(f, s);
}

void ShowsEveryPicture(const Format& f, const PictureSequence& s) {
  bool indexed = f.depth == 1 || f.depth == 8;
  VideoCard card = VideoCard::Standard();
  if (f.only_mode_bits)
    card.modes = {VesaModeEntry{0x120, f.only_mode_bits, 640, 480, 16, 0}};
  testing::TestPlatform platform(card);
  platform.Attach(Write(AnimationFromPictures(s)));
  platform.console.capture = true;
  ASSERT_EQ(platform.RunPlayer({"/L2"}), 0) << platform.console.output;

  const size_t n = s.pictures.size();
  const auto& frames = platform.console.frames;
  ASSERT_EQ(frames.size(), 2 * n + 1);
  for (size_t k = 0; k < frames.size(); ++k) {
    size_t index = k <= n ? k % n : (k - n) % n;  // the second pass starts at frame 1
    const Palette* pal = indexed ? &s.palettes[s.palettes.size() == 1 ? 0 : index] : nullptr;
    auto want = ExpectedScreen(f, s.pictures[index], pal, frames[k].width, frames[k].height);
    std::string diff = FirstDifference(frames[k].rgb, want, frames[k].width);
    ASSERT_EQ(diff, "") << "frame " << k << " (picture " << index << ") on a "
                        << frames[k].width << " x " << frames[k].height << " screen";
  }
}

void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

class RoundTrip : public ::testing::TestWithParam<Format> {};

TEST_P(RoundTrip, PlayerShowsEveryPicture) {
  for (uint32_t seed : {1u, 2u, 3u}) PlayBack(GetParam(), seed);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, RoundTrip,
    ::testing::Values(
        Format{"flc_320x200", 320, 200, 8},
        Format{"flc_odd_37x23", 37, 23, 8, false, 5, true},
        Format{"flc_one_pixel_wide", 1, 9, 8},
        Format{"flc_319x199", 319, 199, 8},
        Format{"fli_320x200", 320, 200, 8, true, 4, true},
        Format{"fli_odd_61x7", 61, 7, 8, true},
        Format{"vesa_8bit_321x90", 321, 90, 8},
        Format{"vesa_8bit_640x480", 640, 480, 8, false, 3},
        Format{"vesa_8bit_801x333", 801, 333, 8, false, 3},
        Format{"one_bit_17x9", 17, 9, 1},
        Format{"one_bit_320x200", 320, 200, 1},
        Format{"one_bit_513x41", 513, 41, 1},
        Format{"hicolour_15_50x30", 50, 30, 15},
        Format{"hicolour_16_641x77", 641, 77, 16, false, 3},
        Format{"truecolour_33x17", 33, 17, 24},
        Format{"truecolour_400x150", 400, 150, 24, false, 3},
        Format{"truecolour_in_32_bits_401x301", 401, 301, 24, false, 3, false, 32},
        Format{"hicolour_in_16_bits_333x222", 333, 222, 16, false, 3, false, 16},
        Format{"vesa_8bit_granularity_16k_600x470", 600, 470, 8, false, 3, false, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines that the compact packing would split into more packets than a line can count: by
// turns three equal bytes and one other, 2 packets per 4 pixels. They fall back to fewer,
// longer packets and still play back.
TEST(RoundTripPackets, LinesOfTooManyPackets) {
  Format f{"striped_640x4", 640, 4, 8, false, 2};
  PictureSequence s{.width = f.width, .height = f.height};
  Bytes striped(640 * 4), shifted(640 * 4);
  for (size_t i = 0; i < striped.size(); ++i) {
    striped[i] = i % 4 == 3 ? 9 : 1;
    shifted[i] = i % 4 == 0 ? 9 : 1;
  }
  ASSERT_EQ(EncodeByteRun(striped, 640, 1).payload[0], 5);  // literals of 128 only
  s.pictures = {striped, shifted};
  s.palettes.resize(1);
  for (int i = 0; i < 768; ++i) s.palettes[0][i] = static_cast<uint8_t>(i * 5);
  ShowsEveryPicture(f, s);
}

}  // namespace
}  // namespace flicrun::encode
