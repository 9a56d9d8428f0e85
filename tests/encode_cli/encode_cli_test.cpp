// flicpack encode: GIF compositing, PNG and flic inputs, palettes, timing and the refusals,
// checked against what the player's own core shows for the files written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/encoding.h"
#include "flic/raw_chunks.h"
#include "played.h"
#include "emulated/flic_input.h"
#include "read/apng_reader.h"
#include "read/gif_reader.h"
#include "emulated/inspect.h"
#include "read/png_reader.h"
#include "emulated/render.h"
#include "emulated/screen_probe.h"
#include "read/still_reader.h"
#include "services/files.h"
#include "support/image_files.h"
#include "support/process.h"
#include "flic/container.h"
#include "emulated/pictures.h"
#include "write/png_writer.h"

#include <gif_lib.h>
#include <zlib.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;
namespace enc = flicrun::encode;
using flicrun::testing::GifImage;
using flicrun::testing::GifLayout;
using flicrun::testing::PngLayout;
using encode_cli::Load;
using encode_cli::Play;
using encode_cli::Played;
using encode_cli::Save;
using encode_cli::Widen5;
using encode_cli::Widen6;

// What the screen shows of an 8-bit component: through the 6-bit DAC, or as 5 bits.
uint8_t At6(uint8_t v) { return Widen6(v >> 2); }
// Rounds to the nearest of 32 levels, where At6 simply drops the two low bits. For v = 200, 200 *
// 31 + 127 = 6327, and 6327 / 255 gives level 24; for v = 255 it gives 31. The two helpers have to
// lose precision just as the encoder and the screen do, or the exact comparisons built on them
// would be off by one level.
uint8_t At5(uint8_t v) { return Widen5((v * 31u + 127) / 255); }

// Depth 24 loses nothing and comes back as an unchanged copy; only 8 and 16 are reduced. Tests
// pass the source pixels through here and then demand equality with what was played, so any
// difference left is an error of the encoder and not of the screen.
std::vector<uint8_t> Shown(const std::vector<uint8_t>& rgb, uint16_t depth) {
  std::vector<uint8_t> out(rgb);
  if (depth == 8) for (uint8_t& v : out) v = At6(v);
  if (depth == 16) for (uint8_t& v : out) v = At5(v);
  return out;
}

// A picture narrower than 320 as the encoder centres it: 320 wide over `background`.
std::vector<uint8_t> Centred(const std::vector<uint8_t>& rgb, uint16_t w, uint16_t h, uint32_t background = 0) {
  // The result is 320 wide but keeps the height h: the lines above and below a picture are left to
  // the player, so only the left and right margins are added. It needs w <= 320, since a wider
  // picture would make `left` wrap around in its unsigned type.
  std::vector<uint8_t> out;
  // For an 8 pixel picture this is 156, for a 40 pixel one 140. An odd remainder goes to the right
  // margin, as the division rounds down.
  const uint16_t left = uint16_t((320 - w) / 2);
  for (uint16_t y = 0; y < h; ++y)
    for (uint16_t x = 0; x < 320; ++x) {
      // The source offset is counted in pixels first, y * w + x - left, and multiplied by 3 only
      // at the end, because x runs over the 320 wide output while the source lines are only w
      // long.
      if (x >= left && x < left + w) {
        out.insert(out.end(), rgb.begin() + (ptrdiff_t(y) * w + x - left) * 3, rgb.begin() + (ptrdiff_t(y) * w + x - left) * 3 + 3);
      } else {
        out.insert(out.end(), {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)});
      }
    }
  return out;
}

// prefix + number + ".png" (built in steps: GCC 12 warns wrongly on "literal" + string).
std::string Numbered(const char* prefix, size_t n) {
  std::string name = prefix;
  name += std::to_string(n);
  name += ".png";
  return name;
}

// Fixture that gives each test a directory of its own, so files of the same name in different
// tests do not meet, and that offers two ways to encode. Encode() calls the library in this
// process and returns the bytes of the flic; Flicpack() runs the built command, for the tests that
// look at exit codes, messages and files left behind.
class EncodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's in place, so this has to be a writable array
    // and not a pointer to a literal. A failed ASSERT in SetUp keeps the test body from running,
    // so no test works with an unset directory.
    char name[] = "/tmp/encode-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }

  // Most tests look at the pictures themselves, so they keep the pictures' size; the
  // centring of narrow pictures has tests of its own.
  static flicpack::EncodeOptions Kept() {
    flicpack::EncodeOptions options;
    options.keep_size = true;
    return options;
  }
  // The default is Kept(), not a default-constructed EncodeOptions. A test that wants narrow
  // pictures centred must pass its own options, or `{}`; leaving the argument out turns centring
  // off. All the inputs together make one animation, in the order given.
  std::vector<uint8_t> Encode(const std::vector<std::string>& inputs, flicpack::EncodeOptions options = Kept()) {
    return flicpack::AnimationFromInputs(inputs, options, true);
  }

  // Runs the command as a separate process, so what it prints and how it exits can be checked as a
  // user would meet them. A crash also shows up as an exit code here instead of ending the whole
  // test program.
  flicrun::testing::ProcessOutcome Flicpack(const std::vector<std::string>& args) {
    return flicrun::testing::RunWithoutDisplay(FLICPACK_EXE, args, dir_);
  }

  std::vector<std::string> Listing() const { return flicrun::testing::Listing(dir_); }

  fs::path dir_;
};

// The composited pictures of a GIF, as the reader hands them over.
struct Composited {
  // One entry for each picture handed over, in order, as RGB triples row by row; delays runs in
  // parallel with it, in milliseconds. Width and height are overwritten by each picture and so end
  // up as those of the last one.
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint32_t> delays;
  uint16_t width = 0, height = 0;
};
// A picture handed over with indices must show through its table what its pixels show:
// the encoder takes the indices as the picture (palette changes in place of new pictures).
Composited Composite(const std::vector<uint8_t>& gif, uint32_t background = 0) {
  Composited c;
  flicpack::ReadGif(gif, "t.gif", background, {}, [&](const flicpack::InputPicture& p) {
    c.width = p.width;
    c.height = p.height;
    c.pictures.emplace_back(p.rgb.begin(), p.rgb.end());
    c.delays.push_back(p.delay_ms);
    if (!p.indices.empty()) {
      std::vector<uint8_t> through_table;
      for (uint8_t i : p.indices) through_table.insert(through_table.end(), &p.palette[size_t(i) * 3], &p.palette[size_t(i) * 3] + 3);
      EXPECT_EQ(through_table, c.pictures.back()) << "picture " << c.pictures.size() - 1 << " by its indices";
    }
    return true;
  });
  return c;
}

// ---- GIF compositing -------------------------------------------------------------------

// Pictures written as one letter a pixel: k black, r red, g green, b blue, y yellow, and
// '.' the background colour.
const std::vector<uint8_t> kColours = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
// Equal to none of the colours the letters stand for, so a pixel that shows the background cannot
// be mistaken for one that was painted, not even for black.
constexpr uint32_t kBackground = 0x102030;

// Takes the rows one after another with nothing between them: eight letters make a 4x2 picture.
// Any character that is not one of the five colour letters gives the background, so a separator
// such as a space would add a pixel and shift the rest.
std::vector<uint8_t> Pixels(const std::string& letters) {
  std::vector<uint8_t> rgb;
  for (char c : letters) {
    uint32_t v = c == 'k' ? 0 : c == 'r' ? 0xFF0000 : c == 'g' ? 0x00FF00 : c == 'b' ? 0x0000FF
               : c == 'y' ? 0xFFFF00 : kBackground;
    rgb.push_back(uint8_t(v >> 16));
    rgb.push_back(uint8_t(v >> 8));
    rgb.push_back(uint8_t(v));
  }
  return rgb;
}

// The indices run row by row and there must be w * h of them. With kColours as the table, 0 is
// black, 1 red, 2 green and 3 blue. The default of -1 means no transparent index. What is not a
// parameter here, such as delay, interlacing or a local table, keeps its default until the caller
// sets it on the result.
GifImage Img(uint16_t x, uint16_t y, uint16_t w, uint16_t h, std::vector<uint8_t> indices, int disposal = 0,
             int transparent = -1) {
  GifImage im;
  im.left = x, im.top = y, im.width = w, im.height = h;
  im.indices = std::move(indices);
  im.disposal = disposal;
  im.transparent = transparent;
  return im;
}

// There is one expected string for each image, because each image yields a picture. A disposal
// takes effect only after its own picture was shown, so its result is to be looked for in the
// string that follows.
struct CompositeCase {
  const char* name;
  std::vector<GifImage> images;
  std::vector<std::string> expected;  // each picture of the 4x2 screen, row by row
};

TEST(GifCompositing, EachDisposalTransparencyAndPalette) {
  GifImage local = Img(0, 0, 2, 1, {0, 1});
  local.local_palette = {255, 255, 0, 0, 0, 255};  // yellow, blue
  GifImage local_cover = Img(0, 0, 4, 2, {0, 2, 2, 2, 2, 2, 2, 1}, 0, 2);
  local_cover.local_palette = {255, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0};
  const std::vector<CompositeCase> cases = {
      {"none and keep leave the picture",
       {Img(0, 0, 4, 2, std::vector<uint8_t>(8, 1), 0), Img(1, 0, 2, 1, {2, 2}, 1), Img(0, 1, 1, 1, {3})},
       {"rrrrrrrr", "rggrrrrr", "rggrbrrr"}},
      {"restore to background clears the rectangle",
       {Img(0, 0, 4, 2, std::vector<uint8_t>(8, 1)), Img(1, 0, 2, 1, {2, 2}, 2), Img(0, 1, 1, 1, {3})},
       {"rrrrrrrr", "rggrrrrr", "r..rbrrr"}},
      {"restore to previous puts back what was under it",
       {Img(0, 0, 4, 2, std::vector<uint8_t>(8, 1)), Img(1, 0, 2, 1, {2, 2}, 3), Img(3, 1, 1, 1, {3})},
       {"rrrrrrrr", "rggrrrrr", "rrrrrrrb"}},
      {"restore to previous on the first image gives the background",
       {Img(1, 1, 2, 1, {1, 1}, 3), Img(0, 0, 1, 1, {2})},
       {".....rr.", "g......."}},
      {"transparent pixels let the picture under them show",
       {Img(0, 0, 4, 2, std::vector<uint8_t>(8, 1)), Img(0, 0, 4, 2, {2, 3, 3, 2, 3, 3, 3, 3}, 0, 3)},
       {"rrrrrrrr", "grrgrrrr"}},
      {"transparent pixels show a picture of another table",
       {Img(0, 0, 4, 2, std::vector<uint8_t>(8, 1)), local_cover},
       {"rrrrrrrr", "yrrrrrrb"}},
      {"what no image paints shows the background",
       {Img(1, 1, 1, 1, {1}, 0, -1), Img(0, 0, 4, 1, {0, 0, 0, 0}, 0, 0)},
       {".....r..", ".....r.."}},
      {"a local colour table serves its own image only",
       {local, Img(2, 0, 2, 1, {1, 3})},
       {"yb......", "ybrb...."}},
      {"an image after the first past the screen's edge is clipped",
       {Img(0, 0, 4, 2, std::vector<uint8_t>(8, 1)), Img(3, 1, 2, 2, {2, 1, 1, 1})},
       {"rrrrrrrr", "rrrrrrrg"}},
      {"an image wholly off the screen paints and restores nothing",
       {Img(0, 0, 4, 2, std::vector<uint8_t>(8, 1)), Img(4, 0, 2, 2, {2, 2, 2, 2}, 3), Img(0, 2, 1, 1, {2}, 3),
        Img(1, 0, 1, 1, {3})},
       {"rrrrrrrr", "rrrrrrrr", "rrrrrrrr", "rbrrrrrr"}},
  };
  for (const CompositeCase& c : cases) {
    GifLayout layout{4, 2, kColours, c.images};
    const std::vector<uint8_t> gif = flicrun::testing::WriteGif(layout);
    Composited got = Composite(gif, kBackground);
    ASSERT_EQ(got.pictures.size(), c.expected.size()) << c.name;
    // What encode counts before reading (to refuse too many) is what it then reads.
    EXPECT_EQ(flicpack::CountGifImages(gif), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(got.pictures[i], Pixels(c.expected[i])) << c.name << ", picture " << i;
  }
}

TEST(GifCompositing, InterlacedRowsLandInTheirPlaces) {
  // Ten rows, stored in the order of the four interlace passes; row y has colour y % 4.
  std::vector<uint32_t> order = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  GifImage im;
  im.width = 1, im.height = 10, im.interlace = true;
  // Stored this way the column reads 0, 0, 0, 2, 2, 1, 3, 1, 3, 1. A reader that ignored the
  // interlace flag would show the rows in that order, which differs from the expected one from the
  // second row on.
  for (uint32_t y : order) im.indices.push_back(uint8_t(y % 4));
  Composited got = Composite(flicrun::testing::WriteGif(GifLayout{1, 10, kColours, {im}}));
  ASSERT_EQ(got.pictures.size(), 1u);
  std::string want;
  // The letters stand in the order of the indices in kColours, so index y % 4 and letter y % 4
  // name the same colour. The screen is one pixel wide, which makes the string's position the row
  // number.
  for (int y = 0; y < 10; ++y) want += "krgb"[y % 4];
  EXPECT_EQ(got.pictures[0], Pixels(want));
}

// Delays are stored in hundredths of a second and handed over in milliseconds. The values 0 and 1
// become 100 ms, as does an image with no control block at all, while 2 is taken as it is: 20 ms.
// The largest one here, 655, gives 6550.
TEST(GifCompositing, DelaysOfNoneAndOneHundredthShowAsATenth) {
  GifLayout layout{1, 1, kColours, {}};
  for (int cs : {0, 1, 2, 20, 655}) {
    GifImage im = Img(0, 0, 1, 1, {1});
    im.delay_cs = cs;
    layout.images.push_back(im);
  }
  layout.images.push_back(Img(0, 0, 1, 1, {1}));
  // Leaves out the block that carries the delay, so this image has no delay to read, as opposed to
  // one that states 0.
  layout.images.back().control = false;
  EXPECT_EQ(Composite(flicrun::testing::WriteGif(layout)).delays,
            (std::vector<uint32_t>{100, 100, 20, 200, 6550, 100}));
}

TEST(ImageReaders, SeedsReadWholeAndEveryCutEndsCleanly) {
  flicpack::ReadLimits limits;
  limits.max_pixels = 1 << 16;
  for (const auto& seed : flicrun::testing::ImageSeeds()) {
    auto read = [&](std::span<const uint8_t> bytes) {
      size_t pictures = 0;
      if (flicpack::ProbeApng(bytes)) {
        flicpack::ReadApng(bytes, seed.name, 0, limits, [&](const flicpack::InputPicture& p) {
          EXPECT_EQ(p.rgb.size(), size_t(p.width) * p.height * 3);
          ++pictures;
          return true;
        });
        return pictures;
      }
      if (flicpack::LooksLikePng(bytes)) {
        flicpack::PngPicture p = flicpack::ReadPng(bytes, seed.name, 0, limits);
        EXPECT_EQ(p.rgb.size(), size_t(p.width) * p.height * 3);
        return size_t(1);
      }
      if (flicpack::LooksLikeJpeg(bytes) || flicpack::LooksLikeBmp(bytes)) {
        std::string damage;
        flicpack::PngPicture p = flicpack::ReadStill(bytes, seed.name, 0, limits, &damage);
        EXPECT_EQ(p.rgb.size(), size_t(p.width) * p.height * 3);
        // Whole, a seed reads without a word.
        if (bytes.size() == seed.bytes.size()) {
          EXPECT_EQ(damage, "") << seed.name;
        }
        return size_t(1);
      }
      flicpack::ReadGif(bytes, seed.name, 0, limits, [&](const flicpack::InputPicture& p) {
        EXPECT_EQ(p.rgb.size(), size_t(p.width) * p.height * 3);
        ++pictures;
        return true;
      });
      return pictures;
    };
    EXPECT_GE(read(seed.bytes), 1u) << seed.name;
    // Every shorter file either still reads (a GIF missing only its trailer) or fails with
    // a message that names it.
    for (size_t n = 0; n < seed.bytes.size(); ++n) {
      try {
        read(std::span(seed.bytes).first(n));
      } catch (const flicpack::Failure& f) {
        EXPECT_EQ(std::string(f.what()).rfind(seed.name, 0), 0u) << f.what();
      }
    }
  }
}

// ---- Timing ----------------------------------------------------------------------------

TEST_F(EncodeTest, VaryingDelaysKeepTheirTotalTime) {
  // 200, 300 and 500 ms: a 100 ms base delay, each picture held for 2, 3 and 5 frames.
  GifLayout layout{8, 4, kColours, {}};
  // Incremented before use, so the pictures have the colours 1, 2 and 3. They must differ, since
  // the times are measured further down by joining equal neighbours.
  int i = 0;
  for (int cs : {20, 30, 50}) {
    GifImage im = Img(0, 0, 8, 4, std::vector<uint8_t>(32, uint8_t(++i)));
    im.delay_cs = cs;
    layout.images.push_back(im);
  }
  Save(At("d.gif"), flicrun::testing::WriteGif(layout));
  std::vector<uint8_t> flic = Encode({At("d.gif")});
  // The flic header is read by byte offset throughout these tests: the file type at 4, the number
  // of frames at 6, width at 8, height at 10, depth at 12 and speed at 16. The frame count leaves
  // out the ring frame, which is why it is 10 here while 11 pictures are played.
  EXPECT_EQ(flicpack::LoadWord(flic.data() + 6), 10);   // frames
  EXPECT_EQ(flicpack::LoadWord(flic.data() + 16), 100);  // speed, ms

  Played played = Play(flic);
  ASSERT_EQ(played.pictures.size(), 11u);  // ten frames and the ring frame
  // The last delay is left out, as it belongs to the ring frame and is not part of the time the
  // source asks for: 200 + 300 + 500 = 1000 ms.
  EXPECT_EQ(std::accumulate(played.delays.begin(), played.delays.end() - 1, 0u), 1000u);
  // How long each picture stays on the screen.
  std::vector<uint32_t> held;
  for (size_t f = 0; f < 10; ++f) {
    // A picture equal to the one before it adds its delay to the same entry, so ten frames of 100
    // ms fold into 200, 300 and 500. The check f > 0 also guarantees that `held` has an entry
    // before back() is used.
    if (f > 0 && played.pictures[f] == played.pictures[f - 1]) held.back() += played.delays[f];
    else held.push_back(played.delays[f]);
  }
  EXPECT_EQ(held, (std::vector<uint32_t>{200, 300, 500}));
  EXPECT_EQ(played.pictures[10], played.pictures[0]);  // the ring frame
}

TEST_F(EncodeTest, ADelayPastTheHeadersRangeIsSplitIntoFrames) {
  // 655.35 s and 327.67 s: a common divisor of 327.67 s is past the 65535 ms the header holds.
  GifLayout layout{2, 2, kColours, {Img(0, 0, 2, 2, {1, 1, 1, 1}), Img(0, 0, 2, 2, {2, 2, 2, 2})}};
  layout.images[0].delay_cs = 65534;
  layout.images[1].delay_cs = 32767;
  Save(At("slow.gif"), flicrun::testing::WriteGif(layout));
  std::vector<uint8_t> flic = Encode({At("slow.gif")});
  uint32_t speed = flicpack::LoadWord(flic.data() + 16), frames = flicpack::LoadWord(flic.data() + 6);
  // The product must be the whole 983010 ms, with nothing rounded away. No particular speed is
  // demanded: 65534 ms with 15 frames would do, for instance, being 10 frames for the first
  // picture and 5 for the second.
  EXPECT_EQ(speed * frames, 655340u + 327670u);
  // Together with the line above this settles both pictures. The speed divides the total, and if
  // it divides 655340 too, it divides their difference, 327670, so each picture lasts a whole
  // number of frames.
  EXPECT_EQ(655340u % speed, 0u);
}

TEST_F(EncodeTest, OneDelayOverridesAndFliSpeedIsInSeventieths) {
  GifLayout layout{8, 4, kColours, {Img(0, 0, 8, 4, std::vector<uint8_t>(32, 1)), Img(0, 0, 8, 4, std::vector<uint8_t>(32, 2))}};
  layout.images[0].delay_cs = 20;
  layout.images[1].delay_cs = 50;
  Save(At("d.gif"), flicrun::testing::WriteGif(layout));
  flicpack::EncodeOptions options = Kept();
  // Replaces both the 200 ms and the 500 ms of the file. With equal delays no picture has to be
  // held for several frames, so the header counts just two.
  options.delay_ms = 40;
  std::vector<uint8_t> flc = Encode({At("d.gif")}, options);
  EXPECT_EQ(flicpack::LoadWord(flc.data() + 6), 2);
  EXPECT_EQ(flicpack::LoadWord(flc.data() + 16), 40);
  // The same options, still with 40 ms, now written as FLI, whose speed counts in 1/70 s: 40 * 70
  // / 1000 = 2.8, rounded to 3. The type word 0xAF11 is what tells an FLI from an FLC.
  options.fli = true;
  std::vector<uint8_t> fli = Encode({At("d.gif")}, options);
  EXPECT_EQ(flicpack::LoadWord(fli.data() + 4), 0xAF11);
  EXPECT_EQ(flicpack::LoadWord(fli.data() + 16), 3);  // 40 ms = 2.8 seventieths
}

// FLI counts in 1/70 s: each case's GIF (delays in hundredths) written as an FLI, with
// the speed the header holds, what the summary says the timing became, the warning when it
// is more than 2% off, and the time one loop takes on the player.
TEST_F(EncodeTest, FliTimingIsTheNearestSpeedAndSaysWhatItBecame) {
  struct Case {
    std::vector<int> delays_cs;
    std::vector<std::string> options;
    uint16_t speed, frames;
    std::string summary;
    std::string warning;  // empty: none
    uint32_t loop_ms;     // on the player
  };
  const std::vector<Case> cases = {
      {{5, 5, 5, 5}, {}, 4, 4, "57 ms a frame (FLI speed 4), 50 ms asked",
       "FLI counts time in 1/70 s: each picture's 50 ms becomes 57 ms (speed 4), 14% longer; an FLC (.flc) keeps the delays exact",
       228},
      {{10, 10}, {"--delay", "50"}, 4, 2, "57 ms a frame (FLI speed 4), 50 ms asked", "each picture's 50 ms becomes 57 ms", 114},
      // Speed 0 would play without waiting: 1/70 s is the nearest wait there is.
      {{10, 10}, {"--delay", "5"}, 1, 2, "14 ms a frame (FLI speed 1), 5 ms asked",
       "each picture's 5 ms becomes 14 ms (speed 1), 180% longer", 28},
      {{10, 10}, {"--delay", "7"}, 1, 2, "14 ms a frame (FLI speed 1), 7 ms asked",
       "each picture's 7 ms becomes 14 ms (speed 1), 100% longer", 28},
      {{7, 7}, {}, 5, 2, "71 ms a frame (FLI speed 5), 70 ms asked", "", 142},  // 1.4%: no warning
      // Multiples of a wait that 1/70 s holds exactly: held, and nothing to warn of.
      {{10, 20, 30}, {}, 7, 6, "100 ms a frame (FLI speed 7), pictures held 1 to 3 frames", "", 600},
      {{10, 20, 30}, {"--delay", "28"}, 1, 6, "14 ms a frame (FLI speed 1), each picture held 2 frames", "", 84},
      // Delays that no speed divides: each picture as near as the frames allow.
      {{2, 3}, {}, 1, 3, "14 ms a frame (FLI speed 1), pictures held 1 to 2 frames, a loop of 0.042 s where 0.050 s was asked",
       "with frames of 14 ms (speed 1), a loop of 0.050 s becomes 0.042 s (16% shorter) and a picture's delay changes by up to 30%",
       42},
  };
  for (const Case& c : cases) {
    const std::string name = "delays " + std::to_string(c.delays_cs.front()) + " cs, " +
                             (c.options.empty() ? std::string("no option") : c.options[1]);
    GifLayout layout{8, 4, kColours, {}};
    for (size_t i = 0; i < c.delays_cs.size(); ++i) {
      GifImage im = Img(0, 0, 8, 4, std::vector<uint8_t>(32, uint8_t(i % 3 + 1)));
      im.delay_cs = c.delays_cs[i];
      layout.images.push_back(im);
    }
    Save(At("t.gif"), flicrun::testing::WriteGif(layout));
    std::vector<std::string> args = {"encode", At("t.gif"), "-o", At("t.fli"), "--keep-size"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = Flicpack(args);
    ASSERT_EQ(r.code, 0) << name << ": " << r.err;
    const std::vector<uint8_t> fli = Load(At("t.fli"));
    EXPECT_EQ(flicpack::LoadWord(fli.data() + 16), c.speed) << name;
    EXPECT_EQ(flicpack::LoadWord(fli.data() + 6), c.frames) << name;
    EXPECT_NE(r.err.find(", " + c.summary + "\n"), std::string::npos) << name << ": " << r.err;
    const size_t lines = size_t(std::count(r.err.begin(), r.err.end(), '\n'));
    if (c.warning.empty()) {
      EXPECT_EQ(lines, 1u) << name << ": " << r.err;
    } else {
      EXPECT_EQ(lines, 2u) << name << ": " << r.err;
      EXPECT_EQ(r.err.rfind("flicpack encode: warning: " + At("t.gif") + ": ", 0), 0u) << name << ": " << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << name << ": " << r.err;
    }
    Played played = Play(fli);
    ASSERT_EQ(played.delays.size(), size_t(c.frames) + 1) << name;
    EXPECT_EQ(std::accumulate(played.delays.begin(), played.delays.end() - 1, 0u), c.loop_ms) << name;
  }
  // What the warning says of FLC holds: the same pictures keep their 50 ms there.
  GifLayout layout{8, 4, kColours, {Img(0, 0, 8, 4, std::vector<uint8_t>(32, 1)), Img(0, 0, 8, 4, std::vector<uint8_t>(32, 2))}};
  for (GifImage& im : layout.images) im.delay_cs = 5;
  Save(At("t.gif"), flicrun::testing::WriteGif(layout));
  auto r = Flicpack({"encode", At("t.gif"), "-o", At("t.flc"), "--keep-size"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(", 50 ms a frame\n"), std::string::npos) << r.err;
  EXPECT_EQ(flicpack::LoadWord(Load(At("t.flc")).data() + 16), 50);
}

// ---- Round trips through the player's core ---------------------------------------------

struct RoundTrip {
  const char* name;
  uint16_t width, height, depth;
  int colours;  // distinct colours in the pictures (at most 256 for depth 8)
  bool noise;   // pictures of scattered changes, frames too large for one buffer load
};

// Makes `count` pictures that each build on the one before, so that frames differ in part and
// deltas have something to do. The generator is seeded from the width and depth alone, which makes
// a case repeat with the same pictures in each run of a build.
std::vector<std::vector<uint8_t>> Pictures(const RoundTrip& c, int count) {
  std::mt19937 random(c.width * 7 + c.depth);
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint8_t> table(size_t(c.colours) * 3);
  for (uint8_t& v : table) v = uint8_t(random());
  std::vector<uint8_t> rgb(size_t(c.width) * c.height * 3);
  // Walks through the table again and again, so that the first picture uses each of its colours:
  // all the sizes in the list below have more pixels than colours. The table is random and may
  // hold a colour twice, hence c.colours is an upper bound.
  for (size_t p = 0; p < rgb.size() / 3; ++p) std::copy_n(&table[(p % c.colours) * 3], 3, &rgb[p * 3]);
  // The box is a quarter of the width and height and starts at (f * 5) % (width / 2), (f * 3) %
  // (height / 2). Its far edge thus stays within three quarters of the picture and never runs out
  // of it. At 320x200 it is 80x50 and starts at 5, 3 in the second picture.
  for (int f = 0; f < count; ++f) {
    // A moving box and, for noise, scattered pixels of any colour.
    for (int y = 0; y < c.height / 4; ++y)
      for (int x = 0; x < c.width / 4; ++x)
        std::copy_n(&table[size_t((f + 1) % c.colours) * 3], 3,
                    &rgb[(size_t(y + f * 3 % (c.height / 2)) * c.width + x + f * 5 % (c.width / 2)) * 3]);
    // Changes up to an eighth of the pixels on top of the box, 38400 at 640x480. Being scattered,
    // they leave few runs for the deltas to pack, which is what makes these frames large.
    if (c.noise)
      for (int k = 0; k < c.width * c.height / 8; ++k)
        std::copy_n(&table[size_t(random() % c.colours) * 3], 3, &rgb[size_t(random() % (size_t(c.width) * c.height)) * 3]);
    // Stores a copy and goes on drawing in the same buffer, so boxes and noise of earlier pictures
    // remain in the later ones.
    pictures.push_back(rgb);
  }
  return pictures;
}

class RoundTripTest : public EncodeTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, PngFramesComeBackAsTheScreenShowsThem) {
  const RoundTrip& c = GetParam();
  std::vector<std::vector<uint8_t>> pictures = Pictures(c, 4);
  std::vector<std::string> paths;
  for (size_t f = 0; f < pictures.size(); ++f) {
    paths.push_back(At(Numbered("p", f)));
    Save(paths.back(), flicrun::testing::WritePng(PngLayout{c.width, c.height, 3, pictures[f], {}}));
  }
  flicpack::EncodeOptions options = Kept();
  options.depth = c.depth;
  std::vector<uint8_t> flic = Encode(paths, options);
  EXPECT_EQ(flicpack::LoadWord(flic.data() + 12), c.depth);
  // Two passes, from the replay cache and from the file: the second pass starts at the
  // second frame, after the ring frame.
  for (bool no_cache : {false, true}) {
    Played played = Play(flic, 2, no_cache);
    // The first pass shows the four pictures and the ring frame, five in all. The second begins at
    // the second frame and shows three pictures and the ring frame again, four more.
    ASSERT_EQ(played.pictures.size(), 5u + 4);
    EXPECT_FALSE(played.stopped);
    for (size_t f = 0; f < played.pictures.size(); ++f) {
      // Maps each played frame to its source. For f = 0 to 4 the remainder gives 0, 1, 2, 3, 0,
      // the last being the ring frame; for f = 5 to 8 the other branch gives 1, 2, 3, 4, and the
      // line below turns that 4 into 0.
      size_t want = f <= 4 ? f % 4 : (f - 5) % 4 + 1;
      want %= 4;
      ASSERT_EQ(played.pictures[f], Shown(pictures[want], c.depth)) << "frame " << f << (no_cache ? ", no cache" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryScreen, RoundTripTest,
    ::testing::Values(RoundTrip{"vga320_exact_palette", 320, 200, 8, 200, false},
                      RoundTrip{"vesa640_256_colours_large_frames", 640, 480, 8, 256, true},
                      RoundTrip{"hicolour640", 300, 180, 16, 5000, false},
                      RoundTrip{"hicolour640_large_frames", 640, 480, 16, 5000, true},
                      RoundTrip{"truecolour320", 320, 200, 24, 5000, false},
                      RoundTrip{"truecolour640_large_frames", 400, 300, 24, 5000, true}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

TEST_F(EncodeTest, MoreColoursThanOnePaletteAreQuantizedOverAllFrames) {
  // A smooth gradient whose colours shift from frame to frame: thousands in all.
  const uint16_t w = 96, h = 64;
  std::vector<std::string> paths;
  std::vector<std::vector<uint8_t>> pictures;
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Red follows the column and green the line, each from 0 to 255, so one frame already has
        // 96 * 64 = 6144 colours. Blue is the same all over a frame and goes 0, 100, 200 from one
        // to the next, which makes it the channel that gives away a palette fitted to the wrong
        // frame.
        rgb.push_back(uint8_t(x * 255 / (w - 1)));
        rgb.push_back(uint8_t(y * 255 / (h - 1)));
        rgb.push_back(uint8_t(f * 100));
      }
    pictures.push_back(rgb);
    paths.push_back(At(Numbered("q", f)));
    Save(paths.back(), flicrun::testing::WritePng(PngLayout{w, h, 3, rgb, {}}));
  }
  for (bool dither : {false, true}) {
    flicpack::EncodeOptions options = Kept();
    options.dither = dither;
    Played played = Play(Encode(paths, options));
    ASSERT_EQ(played.pictures.size(), 4u);
    for (int f = 0; f < 3; ++f) {
      double error = 0;
      // Compares with the full 8-bit source and not with Shown(), so the loss from the 6-bit
      // screen is part of the error. The bound is on the mean over all components, which a
      // dithered picture can meet even though single pixels stray further.
      for (size_t i = 0; i < pictures[f].size(); ++i) error += std::abs(int(played.pictures[f][i]) - pictures[f][i]);
      // A palette made from one frame alone, or a frame mapped to the wrong one, is off by
      // tens in blue.
      EXPECT_LT(error / double(pictures[f].size()), 8.0) << "frame " << f << (dither ? " dithered" : "");
    }
  }
}

TEST_F(EncodeTest, AFolderIsTakenInNaturalOrder) {
  fs::create_directory(At("frames"));
  // Written neither in order of name nor of number. A plain string comparison would put frame10
  // between frame1 and frame2. Each file is filled with n * 20, so the first component of a played
  // picture tells its file: 20, 40 and 200.
  for (int n : {10, 2, 1}) {
    std::vector<uint8_t> rgb(4 * 3, uint8_t(n * 20));
    Save(At("frames/frame" + std::to_string(n) + ".png"), flicrun::testing::WritePng(PngLayout{2, 2, 3, rgb, {}}));
  }
  Played played = Play(Encode({At("frames")}));
  ASSERT_EQ(played.pictures.size(), 4u);
  EXPECT_EQ(played.pictures[0][0], At6(20));
  EXPECT_EQ(played.pictures[1][0], At6(40));
  EXPECT_EQ(played.pictures[2][0], At6(200));
}

TEST(NaturalOrder, NumbersCompareByValue) {
  const std::vector<std::pair<std::string, std::string>> less = {
      {"frame2.png", "frame10.png"}, {"a.png", "b.png"}, {"f9", "f010"}, {"x1y2", "x1y10"}, {"f", "f1"}};
  for (const auto& [a, b] : less) {
    // Both directions are checked, since sorting needs a strict order in which two names are never
    // each less than the other. The pair f9 and f010 shows that leading zeros do not count: 9 is
    // less than 10, although '0' sorts before '9'.
    EXPECT_TRUE(flicpack::NaturalLess(a, b)) << a << " < " << b;
    EXPECT_FALSE(flicpack::NaturalLess(b, a)) << b << " < " << a;
  }
}

TEST_F(EncodeTest, PngKindsAndAlphaOverTheBackground) {
  // Grey, palette and RGBA pictures of one size in one animation.
  Save(At("1.png"), flicrun::testing::WritePng(PngLayout{2, 1, 1, {0, 255}, {}}));
  // The indices are 1, 0 and the table is red, blue, so the picture shows blue first. Taking the
  // table in the wrong order would swap the two pixels.
  Save(At("2.png"), flicrun::testing::WritePng(PngLayout{2, 1, 1, {1, 0}, {255, 0, 0, 0, 0, 255}}));
  // The second pixel is green with alpha 0. It must come out as the background, magenta, with
  // nothing left of the green.
  Save(At("3.png"), flicrun::testing::WritePng(PngLayout{2, 1, 4, {0, 255, 0, 255, 0, 255, 0, 0}, {}}));
  flicpack::EncodeOptions options = Kept();
  options.background = 0xFF00FF;
  // Depth 24 carries all eight bits of a component, so the expected values below can be written as
  // they are, without At6 or At5.
  options.depth = 24;
  Played played = Play(Encode({At("1.png"), At("2.png"), At("3.png")}, options));
  ASSERT_EQ(played.pictures.size(), 4u);
  EXPECT_EQ(played.pictures[0], (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(played.pictures[1], (std::vector<uint8_t>{0, 0, 255, 255, 0, 0}));
  EXPECT_EQ(played.pictures[2], (std::vector<uint8_t>{0, 255, 0, 255, 0, 255}));
}

TEST_F(EncodeTest, AGifComesBackExactlyWithItsBackground) {
  GifLayout layout{4, 2, kColours,
               {Img(1, 1, 1, 1, {1}), Img(0, 0, 2, 1, {2, 3}, 2), Img(2, 0, 2, 2, {3, 3, 3, 3})}};
  Save(At("g.gif"), flicrun::testing::WriteGif(layout));
  flicpack::EncodeOptions options = Kept();
  options.background = kBackground;
  // Reads the file with the same background as the encoder is given. Where no image has painted,
  // both must show that colour; with different backgrounds the comparison would fail on those
  // pixels.
  Composited want = Composite(Load(At("g.gif")), kBackground);
  Played played = Play(Encode({At("g.gif")}, options));
  ASSERT_EQ(played.pictures.size(), want.pictures.size() + 1);
  for (size_t f = 0; f < want.pictures.size(); ++f)
    EXPECT_EQ(played.pictures[f], Shown(want.pictures[f], 8)) << "frame " << f;
}

TEST_F(EncodeTest, AFixedPaletteIsKeptAsItIs) {
  std::vector<uint8_t> pal(768);
  // Entry i is (i, 255 - i, i rounded down to even). All 256 entries differ, so the index found
  // for a colour is unambiguous: (10, 245, 10) is entry 10 and (200, 55, 200) is entry 200.
  for (int i = 0; i < 256; ++i) pal[i * 3] = uint8_t(i), pal[i * 3 + 1] = uint8_t(255 - i), pal[i * 3 + 2] = uint8_t(i / 2 * 2);
  Save(At("game.pal"), pal);
  std::vector<uint8_t> rgb = {10, 245, 10, 200, 55, 200, 0, 0, 0};  // near 10, 200, and nothing close
  Save(At("a.png"), flicrun::testing::WritePng(PngLayout{3, 1, 3, rgb, {}}));
  for (bool dither : {false, true}) {
    flicpack::EncodeOptions options = Kept();
    options.palette_file = At("game.pal");
    options.dither = dither;
    std::vector<uint8_t> flic = Encode({At("a.png")}, options);
    std::vector<uint8_t> indices, palette;
    // Reads the flic back with the flic reader instead of playing it, because it hands over
    // indices and palette, which the played RGB picture no longer shows.
    flicpack::ReadFlic(flic, "a.flc", {}, [&](const flicpack::InputPicture& p) {
      indices.assign(p.indices.begin(), p.indices.end());
      palette.assign(p.palette.begin(), p.palette.end());
      return true;
    });
    ASSERT_EQ(palette.size(), 768u);
    // The palette must keep its order and all of its 256 entries, also the ones no pixel uses. The
    // values went through six bits on the way, hence At6.
    for (int i = 0; i < 768; ++i) ASSERT_EQ(palette[i], At6(pal[i])) << "colour " << i / 3;
    EXPECT_EQ(indices[0], 10);
    // Dithering may pass on an error from one pixel to its neighbours, so only the first pixel is
    // held to its entry in both modes.
    if (!dither) {
      EXPECT_EQ(indices[1], 200);
    }
  }
}

// ---- Flic input ------------------------------------------------------------------------

// An animation whose palette cycles while its pixels stay: only palette changes.
std::vector<uint8_t> CyclingFlc(uint16_t width = 40, uint16_t height = 20) {
  enc::PictureSequence seq;
  seq.width = width, seq.height = height, seq.speed = 70;
  std::vector<uint8_t> px(size_t(width) * height);
  // Pixel 0 therefore has index 0 in each frame, which the centring test relies on to learn colour
  // 0 from a played picture.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i % 16);
  for (int f = 0; f < 6; ++f) {
    enc::Palette p{};
    for (int c = 0; c < 16; ++c) p[c * 3] = uint8_t(((c + f) % 16) * 16), p[c * 3 + 2] = uint8_t(c * 8);
    seq.pictures.push_back(px);
    seq.palettes.push_back(p);
  }
  return enc::Write(enc::AnimationFromPictures(seq));
}

TEST_F(EncodeTest, AFlicIsReencodedWithItsPaletteChanges) {
  // Hi-colour: a gradient that moves.
  enc::PictureSequence hi;
  hi.width = 100, hi.height = 60, hi.depth = 16, hi.speed = 30;
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> px;
    for (int i = 0; i < 6000; ++i) {
      // A 15-bit word, stored low byte first. Adding f * 7 to the position makes each frame the
      // one before moved by seven pixels, so the frames are different but related.
      uint16_t w = uint16_t((i + f * 7) * 11 & 0x7FFF);
      px.push_back(uint8_t(w));
      px.push_back(uint8_t(w >> 8));
    }
    hi.pictures.push_back(px);
  }
  // One bit a pixel: shown in two colours, re-encoded as 256.
  enc::PictureSequence bits;
  bits.width = 64, bits.height = 30, bits.depth = 1, bits.speed = 50;
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> px(64 * 30);
    // Still one byte a pixel with the values 0 and 1; PackOneBit turns it into the packed form
    // that a depth of 1 takes.
    for (size_t i = 0; i < px.size(); ++i) px[i] = (i * 5 + f * 9) % 7 < 3;
    bits.pictures.push_back(enc::PackOneBit(px, 64, 30));
  }
  std::vector<std::pair<std::string, std::vector<uint8_t>>> flics = {
      {"cycle.flc", CyclingFlc()}, {"onebit.flc", enc::Write(enc::AnimationFromPictures(bits))}, {"vesa.flc", CyclingFlc(400, 300)}, {"hi.flc", enc::Write(enc::AnimationFromPictures(hi))}};
  for (const char* sample : {"2422.flc", "hopper.fli"}) {
    fs::path path = fs::path(FLICRUN_SAMPLES) / sample;
    // The samples are optional: where the folder does not have them, the test runs on the
    // generated flics alone.
    if (fs::exists(path)) flics.push_back({sample, Load(path)});
  }
  for (const auto& [name, original] : flics) {
    Save(At(name), original);
    std::vector<uint8_t> again = Encode({At(name)});
    // Both the original and the new flic go through the player, so the expectation is what the
    // player showed for the source and not how some reader here understands it.
    Played before = Play(original), after = Play(again);
    EXPECT_FALSE(after.stopped) << name;
    EXPECT_EQ(flicpack::LoadWord(again.data() + 16), flicpack::LoadWord(original.data() + 16)) << name;
    uint16_t depth = flicpack::LoadWord(original.data() + 12);
    // Depth 1 is the one depth that changes: its two colours are written as a 256-colour flic. The
    // others must come back with the depth they had.
    EXPECT_EQ(flicpack::LoadWord(again.data() + 12), depth == 1 ? 8 : depth) << name;
    // The ring frame of the original aside (hopper.fli has none), every picture is the same.
    size_t n = before.pictures.size() - (before.stopped ? 0 : 1);
    ASSERT_GE(after.pictures.size(), n) << name;
    for (size_t f = 0; f < n; ++f) EXPECT_EQ(after.pictures[f], before.pictures[f]) << name << ", frame " << f;
    if (fs::exists(fs::path(FLICRUN_SAMPLES) / name)) {
      // A shared sample, made by another tool: no more bytes, but for the ring frame an
      // original without one lacks.
      flicpack::Analysis a = flicpack::Analyse(original), b = flicpack::Analyse(again);
      // If the original has no ring frame, the new file may be larger by the size of its own last
      // frame, which is the ring frame it gained. Otherwise it must not be larger at all.
      size_t allowance = a.ring_frame || b.frames.empty() ? 0 : size_t(b.frames.back().size);
      EXPECT_LE(again.size(), original.size() + allowance) << name;
    }
  }
}

// Frames the player shows without waiting (magic 0xF1FE) last no time, and the wait after
// the next frame is measured from the one before them; a header speed of 0 waits after
// none. Re-encoded, every frame of two passes shows the same picture for the same time.
TEST_F(EncodeTest, FramesWithoutAWaitKeepTheirTimeWhenReencoded) {
  struct Case {
    const char* name;
    bool fli;
    uint16_t speed;
    int pictures;
    std::vector<size_t> no_wait;  // frames written with magic 0xF1FE
  };
  for (const Case& c : std::vector<Case>{{"one between waits", false, 50, 3, {1}},
                                         {"two in a row", false, 40, 5, {2, 3}},
                                         {"the last before the ring frame", false, 60, 3, {2}},
                                         {"in an FLI", true, 5, 4, {1}},
                                         {"speed 0: no wait anywhere", false, 0, 3, {}}}) {
    SCOPED_TRACE(c.name);
    enc::PictureSequence seq;
    seq.width = 320, seq.height = 10, seq.speed = c.speed, seq.fli = c.fli;  // no centring
    enc::Palette grey{};
    for (int i = 0; i < 768; ++i) grey[i] = uint8_t(i / 3);
    seq.palettes.push_back(grey);
    for (int p = 0; p < c.pictures; ++p) seq.pictures.push_back(std::vector<uint8_t>(3200, uint8_t(20 * p + 5)));
    enc::Animation a = enc::AnimationFromPictures(seq);
    for (size_t f : c.no_wait) a.frames[f].magic = enc::kNoDelayFrameMagic;
    const std::vector<uint8_t> original = enc::Write(a);
    Save(At("in.flc"), original);
    auto r = Flicpack({"encode", At("in.flc"), "-o", At("out.flc")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    const std::vector<uint8_t> again = Load(At("out.flc"));
    Played before = Play(original, 2), after = Play(again, 2);
    EXPECT_FALSE(after.stopped);
    ASSERT_EQ(after.pictures.size(), before.pictures.size());
    for (size_t f = 0; f < before.pictures.size(); ++f) EXPECT_EQ(after.pictures[f], before.pictures[f]) << "frame " << f;
    EXPECT_EQ(after.delays, before.delays);
  }
}

// The player's clock starts again at midnight, where it ends the wait it is in: a flic's
// pictures still come with the animation's own delay, however long it plays.
TEST_F(EncodeTest, AFlicThatPlaysPastMidnightKeepsItsDelays) {
  // 700 frames of 65535 ms: more than the 12 hours from noon, when play begins, to midnight.
  enc::Animation a;
  a.width = 2, a.height = 2, a.speed = 65535;
  a.frames.assign(701, enc::Frame{});
  a.frames[0].chunks = {enc::Chunk{enc::kLiteral, {1, 2, 3, 4}}};
  std::vector<uint32_t> delays;
  flicpack::ReadFlic(enc::Write(a), "long.flc", {}, [&](const flicpack::InputPicture& p) {
    delays.push_back(p.delay_ms);
    return true;
  });
  EXPECT_EQ(delays, std::vector<uint32_t>(700, 65535));
}

TEST_F(EncodeTest, ADamagedFlicKeepsWhatWasShownAndPlaysThrough) {
  std::vector<uint8_t> flic = CyclingFlc();
  // Frame 4's magic spoiled: the player stops there after three frames. As the format
  // reads it, that record is of an unknown kind and passed over by its size: the pictures
  // are then frames 1 to 3, 5 and 6 (the last record, the ring frame, brings back the
  // first picture).
  size_t at = 128;
  for (int f = 0; f < 3; ++f) at += flicpack::LoadLong(flic.data() + at);
  // Byte 4 is the low byte of the record's magic, right after the size. The size stays as it was,
  // which is what lets a reader step over the record and find the next one.
  flic[at + 4] = 0x34;
  Save(At("bad.flc"), flic);
  auto r = Flicpack({"encode", At("bad.flc"), "--keep-size", "-o", At("good.flc")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("bad.flc: the player stops after 3 frames of the 5 frames it holds"), std::string::npos) << r.err;
  Played before = Play(flic), after = Play(Load(At("good.flc")));
  EXPECT_TRUE(before.stopped);
  EXPECT_FALSE(after.stopped);
  // Five pictures and the ring frame. Only the first three can be compared below, because the
  // player shows nothing of the original beyond them.
  ASSERT_EQ(after.pictures.size(), 6u);
  for (size_t f = 0; f < 3; ++f) EXPECT_EQ(after.pictures[f], before.pictures[f]);
}

TEST_F(EncodeTest, EveryDamagedSampleEndsCleanly) {
  fs::path bad = fs::path(FLICRUN_SAMPLES) / "bad";
  if (!fs::exists(bad)) GTEST_SKIP() << "no samples";
  for (const auto& e : fs::directory_iterator(bad)) {
    auto r = Flicpack({"encode", e.path().string(), "-o", At("out.flc")});
    // Only the two regular endings are allowed. A process that dies from a signal or an uncaught
    // exception ends with another code.
    ASSERT_TRUE(r.code == 0 || r.code == 1) << e.path() << ": " << r.code;
    // Either outcome is checked to the end: a file that was written must play through, and a
    // refusal must name the input and leave no output.
    if (r.code == 0) {
      EXPECT_FALSE(Play(Load(At("out.flc"))).stopped) << e.path();
    } else {
      EXPECT_NE(r.err.find(e.path().filename().string()), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(At("out.flc"))) << e.path();
    }
    // Taken away before the next sample, or the output of one that succeeded would make the next
    // refusal look as if it had written something.
    fs::remove(At("out.flc"));
  }
}

// ---- The command -----------------------------------------------------------------------

TEST_F(EncodeTest, MakeTurnsAGifIntoASelfPlayingFile) {
  GifLayout layout{8, 4, kColours, {Img(0, 0, 8, 4, std::vector<uint8_t>(32, 1)), Img(2, 1, 2, 2, {2, 2, 2, 2})}};
  Save(At("a.gif"), flicrun::testing::WriteGif(layout));
#ifdef FLICRUN_EXE
  auto r = Flicpack({"make", At("a.gif"), "-o", At("a"), "--player", FLICRUN_EXE});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<uint8_t> made = Load(At("a"));
  EXPECT_TRUE(flicpack::LocateAnimation(made).self_playing);
  // Plays the made file as it is, with the player in front of the animation. The three pictures
  // are the two of the GIF and the ring frame.
  Played played = Play(made);
  ASSERT_EQ(played.pictures.size(), 3u);
  // Centred by default: 8 pixels wide on the 320x200 screen.
  EXPECT_EQ(played.pictures[1], Centred(Shown(Composite(Load(At("a.gif"))).pictures[1], 8), 8, 4));
  // /L1 plays the animation once, so the program ends by itself instead of looping.
  auto run = flicrun::testing::RunWithoutDisplay(At("a"), {"/L1", "/S0"}, dir_, 20);
  EXPECT_EQ(run.code, 0);
#endif
  // A single flic stays attached byte for byte.
  Save(At("c.flc"), CyclingFlc());
#ifdef FLICRUN_EXE
  // Uses the `r` declared in the first FLICRUN_EXE block, so the two blocks have to stay under the
  // same condition.
  r = Flicpack({"make", At("c.flc"), "-o", At("c"), "--player", FLICRUN_EXE});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<uint8_t> c = Load(At("c"));
  flicpack::Located at = flicpack::LocateAnimation(c);
  EXPECT_EQ(std::vector<uint8_t>(c.begin() + ptrdiff_t(at.offset), c.begin() + ptrdiff_t(at.offset + at.size)), CyclingFlc());
  // ... unless an option asks for other timing.
  r = Flicpack({"make", At("c.flc"), "--delay", "40", "-o", At("d"), "--player", FLICRUN_EXE});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<uint8_t> d = Load(At("d"));
  at = flicpack::LocateAnimation(d);
  // The animation does not start at the beginning of this file, so the header offset for the speed
  // counts from where LocateAnimation found it.
  EXPECT_EQ(flicpack::LoadWord(d.data() + at.offset + 16), 40);
#endif
}

TEST_F(EncodeTest, BadInputGetsOneLineNamingItAndLeavesNoOutput) {
  Save(At("text.gif"), std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
  std::vector<uint8_t> gif = flicrun::testing::WriteGif(GifLayout{8, 4, kColours, {Img(0, 0, 8, 4, std::vector<uint8_t>(32, 1))}});
  Save(At("cut.gif"), std::vector<uint8_t>(gif.begin(), gif.begin() + ptrdiff_t(gif.size() / 2)));
  std::vector<uint8_t> png = flicrun::testing::WritePng(PngLayout{4, 4, 3, std::vector<uint8_t>(48, 9), {}});
  Save(At("a.png"), png);
  Save(At("cut.png"), std::vector<uint8_t>(png.begin(), png.begin() + 40));
  Save(At("b.png"), flicrun::testing::WritePng(PngLayout{5, 4, 3, std::vector<uint8_t>(60, 9), {}}));
  Save(At("wide.png"), flicrun::testing::WritePng(PngLayout{1100, 2, 3, std::vector<uint8_t>(6600, 9), {}}));
  Save(At("hi.png"), flicrun::testing::WritePng(PngLayout{700, 500, 3, std::vector<uint8_t>(700 * 500 * 3, 9), {}}));
  // A screen of 65535 x 65535 pixels declared by a few bytes.
  GifLayout bomb{65535, 65535, kColours, {Img(0, 0, 1, 1, {1})}};
  Save(At("bomb.gif"), flicrun::testing::WriteGif(bomb));
  // And a later image of 65535 x 65535 on a small screen: refused before it is decoded.
  std::vector<uint8_t> image_bomb = flicrun::testing::WriteGif(GifLayout{8, 4, kColours, {Img(0, 0, 8, 4, std::vector<uint8_t>(32, 1)), Img(3, 1, 1, 1, {2})}});
  const uint8_t descriptor[] = {0x2C, 3, 0, 1, 0, 1, 0, 1, 0};
  auto second = std::search(image_bomb.begin(), image_bomb.end(), std::begin(descriptor), std::end(descriptor));
  ASSERT_NE(second, image_bomb.end());
  std::fill_n(second + 5, 4, 0xFF);
  Save(At("image-bomb.gif"), image_bomb);
  // A PNG header declaring 60000 x 60000 pixels over a tiny picture.
  std::vector<uint8_t> big = flicrun::testing::WritePng(PngLayout{1, 1, 3, {1, 2, 3}, {}});
  std::vector<uint8_t> png_bomb = big;
  for (int k : {16, 20}) png_bomb[k] = 0, png_bomb[k + 1] = 0, png_bomb[k + 2] = 0xEA, png_bomb[k + 3] = 0x60;
  uint32_t crc = uint32_t(crc32(0, png_bomb.data() + 12, 17));
  for (int k = 0; k < 4; ++k) png_bomb[29 + k] = uint8_t(crc >> (24 - 8 * k));
  Save(At("bomb.png"), png_bomb);
  // 3 x 655.35 s and 20 ms: 196607 frames of 10 ms.
  GifLayout long_gif{1, 1, kColours, {}};
  for (int cs : {65535, 65535, 65535, 2}) {
    long_gif.images.push_back(Img(0, 0, 1, 1, {uint8_t(long_gif.images.size() % 4)}));
    long_gif.images.back().delay_cs = cs;
  }
  Save(At("long.gif"), flicrun::testing::WriteGif(long_gif));
  fs::create_directory(At("empty"));
  Save(At("empty/notes.txt"), {'x'});

  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{At("text.gif")}, "text.gif: not a GIF, PNG, JPEG, BMP or FLI/FLC file"},
      {{At("missing.gif")}, "missing.gif: No such file"},
      {{At("cut.gif")}, "cut.gif: frame 1: "},
      {{At("cut.png")}, "cut.png: damaged PNG"},
      {{At("a.png"), At("b.png")}, "b.png: 5x4, but the pictures before it are 4x4"},
      {{At("wide.png")}, "wide.png: 1100x2 is larger than the player shows at depth 8 (at most 1024x768)"},
      {{At("hi.png"), "--depth", "24"}, "hi.png: 700x500 is larger than the player shows at depth 24 (at most 640x480); scale it with --fit 640x480"},
      {{At("bomb.gif")}, "bomb.gif: its screen of 65535x65535 pixels is larger than"},
      {{At("bomb.gif"), "--force"}, "bomb.gif: its screen of 65535x65535 pixels is larger than flicpack takes"},
      {{At("image-bomb.gif")}, "image-bomb.gif: frame 2: its image of 65535x65535 pixels is larger than the player shows"},
      {{At("bomb.png"), "--fit", "100x100"}, "bomb.png: its picture of 60000x60000 pixels is larger than flicpack takes"},
      {{At("long.gif")}, "long.gif: its delays need 196607 frames of 10 ms"},
      {{At("empty")}, "empty: no PNG, JPEG or BMP files in this folder"},
      {{At("a.png"), "--depth", "16", "-o", At("out.fli")}, "FLI holds only 256-colour pictures"},
      {{At("hi.png"), "-o", At("out.fli")}, "hi.png: 700x500 is larger than FLI holds: FLI pictures are at most 320x200, since their line deltas play only on the player's 320x200 screen"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::find(args.begin(), args.end(), "-o") == args.end()) args.insert(args.end(), {"-o", At("out.flc")});
    auto r = Flicpack(args);
    EXPECT_EQ(r.code, 1) << c.says;
    EXPECT_EQ(r.err.rfind("flicpack encode: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(At("out.flc")) || fs::exists(At("out.fli"))) << c.says;
  }
  for (const auto& name : Listing()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(EncodeTest, FitScalesDownAndForceWritesWhatThePlayerDoesNotShow) {
  std::vector<uint8_t> rgb(1100 * 2 * 3, 200);
  Save(At("wide.png"), flicrun::testing::WritePng(PngLayout{1100, 2, 3, rgb, {}}));
  // The scale is set by the tighter side: 1100 to 550 is one half, which turns the height of 2
  // into 1. The box is a limit and not the resulting size, so 550x550 is not filled.
  auto r = Flicpack({"encode", At("wide.png"), "--fit", "550x550", "-o", At("fit.flc")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<uint8_t> fit = Load(At("fit.flc"));
  EXPECT_EQ(flicpack::LoadWord(fit.data() + 8), 550);
  EXPECT_EQ(flicpack::LoadWord(fit.data() + 10), 1);
  Played played = Play(fit);
  ASSERT_EQ(played.pictures.size(), 2u);
  EXPECT_EQ(played.pictures[0][0], At6(200));
  // The same picture without scaling: --force lifts the refusal for the player's limit, and the
  // header then states the full width of 1100.
  r = Flicpack({"encode", At("wide.png"), "--force", "-o", At("forced.flc")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(flicpack::LoadWord(Load(At("forced.flc")).data() + 8), 1100);
}

// ---- The screen around the picture -----------------------------------------------------

// The whole emulated screen after each frame.
std::vector<flicrun::Picture> Screens(const std::vector<uint8_t>& flic) {
  std::vector<flicrun::Picture> out;
  flicpack::Render(flic, {}, [&](const flicrun::Picture& p, uint32_t, uint32_t) { out.push_back(p); });
  return out;
}

std::vector<uint8_t> PixelOf(const flicrun::Picture& p, uint32_t x, uint32_t y) {
  const uint8_t* c = &p.rgb[(size_t(y) * p.width + x) * 3];
  return {c[0], c[1], c[2]};
}

std::vector<uint8_t> Rgb(uint32_t v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// What the 6-bit screen makes of a 0xRRGGBB colour, for comparison with a pixel read from a
// 256-colour screen.
std::vector<uint8_t> Rgb6(uint32_t v) { return {At6(uint8_t(v >> 16)), At6(uint8_t(v >> 8)), At6(uint8_t(v))}; }

// w x h pixels of `colour`, with a gradient of `spread` colours along the first line.
std::vector<uint8_t> Solid(uint16_t w, uint16_t h, uint32_t colour, int spread = 0) {
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    std::vector<uint8_t> c = Rgb(colour);
    rgb.insert(rgb.end(), c.begin(), c.end());
  }
  for (int k = 0; k < spread && k < w; ++k)
    for (int y = 0; y < h; ++y) {
      rgb[(size_t(y) * w + k) * 3] = uint8_t(k * 255 / std::max(spread - 1, 1));
      rgb[(size_t(y) * w + k) * 3 + 1] = uint8_t(y * 4);
    }
  return rgb;
}

TEST_F(EncodeTest, TheScreenAroundThePictureShowsTheBackground) {
  // A palette that lacks black, and one that has it at entry 5.
  std::vector<uint8_t> no_black, black_at_5;
  // Entry 0 is (40, 20, 65), which is 0x281441, the colour of the pictures below. The picture can
  // thus be matched exactly, and only the background puts the palette to the test.
  for (int i = 0; i < 16; ++i) no_black.insert(no_black.end(), {uint8_t(40 + i * 10), 20, 65});
  black_at_5 = no_black;
  // Byte 15 is where entry 5 starts. Black is deliberately not at entry 0, which is the colour the
  // player shows around the picture.
  std::fill_n(black_at_5.begin() + 15, 3, 0);
  Save(At("no_black.act"), [&] {
    std::vector<uint8_t> act(no_black);
    // The zeros added here only fill the table to its fixed 768 bytes. The count of 16 that
    // follows says they are no colours; taken as such, they would give the first palette the black
    // it must lack.
    act.resize(768);
    act.insert(act.end(), {0, 16, 0xFF, 0xFF});
    return act;
  }());
  Save(At("black_at_5.act"), [&] {
    std::vector<uint8_t> act(black_at_5);
    act.resize(768);
    act.insert(act.end(), {0, 16, 0xFF, 0xFF});
    return act;
  }());
  struct Case {
    const char* name;
    std::vector<uint8_t> rgb;  // 100 x 60
    uint32_t background;
    std::string palette;
  };
  const std::vector<Case> cases = {
      {"a few colours, black by default", Solid(100, 60, 0x281441, 3), 0, ""},
      {"another background", Solid(100, 60, 0x281441, 3), 0x336699, ""},
      {"more colours than one palette holds", Solid(100, 60, 0x281441, 50), 0, ""},
      {"a given palette with the background elsewhere", Solid(100, 60, 0x281441), 0, "black_at_5.act"},
      {"a given palette without it", Solid(100, 60, 0x281441), 0, "no_black.act"},
  };
  for (const Case& c : cases) {
    Save(At("p.png"), flicrun::testing::WritePng(PngLayout{100, 60, 3, c.rgb, {}}));
    // Default options and not Kept(), because this test is about a picture that is centred on a
    // larger screen.
    flicpack::EncodeOptions options;
    options.background = c.background;
    if (!c.palette.empty()) options.palette_file = At(c.palette);
    std::vector<flicrun::Picture> screens = Screens(Encode({At("p.png")}, options));
    ASSERT_FALSE(screens.empty()) << c.name;
    const flicrun::Picture& s = screens[0];
    ASSERT_EQ(s.width, 320) << c.name;
    // Above, below and beside the picture (which is centred: x 110, y 70).
    for (auto [x, y] : {std::pair{0u, 0u}, {319u, 199u}, {5u, 100u}, {315u, 100u}, {160u, 10u}})
      EXPECT_EQ(PixelOf(s, x, y), Rgb6(c.background)) << c.name << " at " << x << ", " << y;
    EXPECT_EQ(PixelOf(s, 200, 100), Rgb6(0x281441)) << c.name;
  }
}

TEST_F(EncodeTest, APictureThatFillsItsScreenKeepsAll256Colours) {
  // 256 colours, black not among them: index 0 is not needed for the background.
  std::vector<uint8_t> rgb;
  // Blue is 80 in each pixel, so black does not occur. The picture covers all of 320x200, leaving
  // no surround for which a colour would have to be set aside.
  for (int i = 0; i < 320 * 200; ++i) rgb.insert(rgb.end(), {uint8_t(i % 256), uint8_t(200 - i % 256 / 2), 80});
  Save(At("full.png"), flicrun::testing::WritePng(PngLayout{320, 200, 3, rgb, {}}));
  Played played = Play(Encode({At("full.png")}));
  ASSERT_EQ(played.pictures.size(), 2u);
  EXPECT_EQ(played.pictures[0], Shown(rgb, 8));
}

// A w x h GIF (at least 40 x 20) of small images and each disposal, one reaching past the
// bottom right corner.
GifLayout SmallImagesOfEachDisposal(uint16_t w, uint16_t h) {
  return GifLayout{w, h, kColours,
                   {Img(0, 0, w, h, std::vector<uint8_t>(size_t(w) * h, 1)), Img(3, 2, 4, 3, std::vector<uint8_t>(12, 2), 2),
                    Img(30, 10, 5, 5, std::vector<uint8_t>(25, 3), 3),
                    Img(uint16_t(w - 2), uint16_t(h - 2), 4, 4, std::vector<uint8_t>(16, 0)), Img(0, 0, 1, 1, {2})}};
}

TEST_F(EncodeTest, NarrowPicturesAreCentredOnThe320x200Screen) {
  // Every picture centred, as composited.
  Save(At("g.gif"), flicrun::testing::WriteGif(SmallImagesOfEachDisposal(40, 20)));
  Composited want = Composite(Load(At("g.gif")));
  for (uint16_t depth : {8, 16, 24}) {
    flicpack::EncodeOptions options;
    options.depth = depth;
    std::vector<uint8_t> flic = Encode({At("g.gif")}, options);
    // Only the 320x200 screen draws from its left edge; the others centre by themselves.
    const uint16_t width = depth == 8 ? 320 : 40;
    EXPECT_EQ(flicpack::LoadWord(flic.data() + 8), width) << depth;
    Played played = Play(flic);
    // The encoder must turn each composited picture into one frame, with the ring frame added at
    // the end.
    ASSERT_EQ(played.pictures.size(), want.pictures.size() + 1) << depth;
    for (size_t f = 0; f < want.pictures.size(); ++f) {
      std::vector<uint8_t> shown = Shown(want.pictures[f], depth);
      EXPECT_EQ(played.pictures[f], depth == 8 ? Centred(shown, 40, 20) : shown) << depth << ", frame " << f;
    }
  }
  // Pictures that come with indices for some frames and not for others, and tables that
  // change: what each shows is what was composited.
  GifImage cover = Img(0, 0, 40, 20, std::vector<uint8_t>(800, 2));
  cover.local_palette = {255, 255, 0, 0, 0, 255, 9, 9, 9};
  GifImage other_cover = cover;
  other_cover.local_palette = {0, 0, 255, 255, 255, 0, 90, 90, 90};
  GifImage hole = Img(0, 0, 40, 20, std::vector<uint8_t>(800, 1), 0, 0);
  // The first ten pixels become the transparent index, so they show what earlier images left
  // there. This picture mixes colours of two tables and cannot be described by its own indices and
  // table alone.
  std::fill_n(hole.indices.begin(), 10, 0);
  hole.local_palette = other_cover.local_palette;
  GifLayout mixed{40, 20, kColours,
                  {Img(5, 5, 4, 4, std::vector<uint8_t>(16, 1)), cover, Img(1, 1, 3, 3, std::vector<uint8_t>(9, 0)),
                   Img(2, 2, 2, 2, std::vector<uint8_t>(4, 1)), hole, other_cover, Img(30, 10, 2, 2, {0, 1, 0, 1})}};
  // The third image uses the table of the cover under it, where index 0 is yellow, while the
  // fourth falls back on the global table, where index 1 is red.
  mixed.images[2].local_palette = cover.local_palette;
  Save(At("mixed.gif"), flicrun::testing::WriteGif(mixed));
  Composited mixed_want = Composite(Load(At("mixed.gif")));
  Played mixed_played = Play(Encode({At("mixed.gif")}, {}));
  ASSERT_EQ(mixed_played.pictures.size(), mixed_want.pictures.size() + 1);
  for (size_t f = 0; f < mixed_want.pictures.size(); ++f)
    EXPECT_EQ(mixed_played.pictures[f], Centred(Shown(mixed_want.pictures[f], 8), 40, 20)) << "mixed, frame " << f;

  // --keep-size keeps the picture's own width.
  flicpack::EncodeOptions kept;
  kept.keep_size = true;
  EXPECT_EQ(flicpack::LoadWord(Encode({At("g.gif")}, kept).data() + 8), 40);
  // info says plainly where each is.
  Save(At("kept.flc"), Encode({At("g.gif")}, kept));
  Save(At("centred.flc"), Encode({At("g.gif")}, {}));
  auto info = Flicpack({"info", At("kept.flc")});
  EXPECT_NE(info.out.find("x 0, y 90, 40x20: the 320x200 screen draws each line from its left edge, so a narrower "
                          "picture is not centred across"), std::string::npos) << info.out;
  info = Flicpack({"info", At("centred.flc")});
  EXPECT_NE(info.out.find("x 0, y 90, 320x20: centred on the screen\n"), std::string::npos) << info.out;

  // A flic re-encoded: the screen around it shows its colour 0, as the player showed it.
  Save(At("c.flc"), CyclingFlc());
  // The original is played as it is, 40 wide, and the new one is centred to 320, so the
  // expectation is built from the first by Centred() with the colour worked out below.
  Played before = Play(CyclingFlc()), after = Play(Encode({At("c.flc")}, {}));
  ASSERT_EQ(after.pictures.size(), before.pictures.size());
  for (size_t f = 0; f < before.pictures.size(); ++f) {
    const std::vector<uint8_t>& b = before.pictures[f];
    // Taken anew for each frame, because the palette cycles: the margins written into the new flic
    // have to follow colour 0 as it changes, not stay at the colour of the first frame.
    uint32_t colour0 = uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];  // pixel 0 has index 0
    EXPECT_EQ(after.pictures[f], Centred(b, 40, 20, colour0)) << "frame " << f;
  }
}

// `rgb` (w x h) at x0, y0 of an sw x sh picture of `background`.
std::vector<uint8_t> PlacedOn(const std::vector<uint8_t>& rgb, uint16_t w, uint16_t h, uint16_t sw, uint16_t sh,
                              uint16_t x0, uint16_t y0, uint32_t background) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < size_t(sw) * sh; ++i) out.insert(out.end(), {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)});
  for (uint16_t y = 0; y < h; ++y)
    std::copy_n(rgb.begin() + ptrdiff_t(y) * w * 3, size_t(w) * 3, out.begin() + ((ptrdiff_t(y0) + y) * sw + x0) * 3);
  return out;
}

TEST_F(EncodeTest, AtDirectColourTheBackgroundFillsTheScreenAroundThePicture) {
  // The player leaves a direct-colour screen black around a smaller picture, having no
  // colour 0 there: another background is written into the picture instead, as large as
  // the screen, with the picture where the player would centre it: every picture as
  // composited over the background. Odd sizes, whose halves the player rounds down.
  Save(At("g.gif"), flicrun::testing::WriteGif(SmallImagesOfEachDisposal(41, 21)));
  constexpr uint32_t kSurround = 0x336699;
  struct Case {
    uint16_t depth;
    uint32_t background;
    bool keep_size;
    uint16_t width, height;  // of the flic: the screen's when padded
  };
  // Only the first two cases are padded to the size of the screen. Black needs no padding, since
  // the player leaves the surround black anyway, and --keep-size rules it out even for another
  // background.
  for (const Case& c : {Case{16, kSurround, false, 640, 480}, Case{24, kSurround, false, 320, 200},
                        Case{16, 0, false, 41, 21}, Case{24, kSurround, true, 41, 21}}) {
    SCOPED_TRACE(std::to_string(c.depth) + (c.background ? " over a background" : " over black") +
                 (c.keep_size ? ", its size kept" : ""));
    flicpack::EncodeOptions options;
    options.depth = c.depth;
    options.background = c.background;
    options.keep_size = c.keep_size;
    flicpack::EncodeSummary summary;
    // Calls the library directly instead of Encode(), because the summary is wanted as well.
    std::vector<uint8_t> flic = flicpack::AnimationFromInputs({At("g.gif")}, options, true, nullptr, &summary);
    Composited want = Composite(Load(At("g.gif")), c.background);
    EXPECT_EQ(flicpack::LoadWord(flic.data() + 8), c.width);
    EXPECT_EQ(flicpack::LoadWord(flic.data() + 10), c.height);
    const bool padded = c.width != 41;
    if (padded) {
      EXPECT_NE(flicpack::SummaryLine("out.flc", flic.size(), summary)
                    .find(std::to_string(c.width) + "x" + std::to_string(c.height) + " (the 41x21 picture centred) on the " +
                          std::to_string(c.width) + "x" + std::to_string(c.height) + " screen"),
                std::string::npos);
    }
    // The whole screen, which the player's own centring of a smaller picture shows too.
    std::vector<flicrun::Picture> screens = Screens(flic);
    ASSERT_EQ(screens.size(), want.pictures.size() + 1);
    const uint16_t sw = c.depth == 16 ? 640 : 320, sh = c.depth == 16 ? 480 : 200;
    // Each half is rounded down by itself: 640 / 2 - 41 / 2 = 320 - 20 = 300. Halving the
    // difference, (640 - 41) / 2, would give 299 and place the picture one pixel off.
    const uint16_t x0 = uint16_t(sw / 2 - 41 / 2), y0 = uint16_t(sh / 2 - 21 / 2);
    for (size_t f = 0; f < want.pictures.size(); ++f) {
      ASSERT_EQ(screens[f].width, sw);
      ASSERT_EQ(screens[f].height, sh);
      // Unpadded pictures are surrounded by what the player leaves, black, even in the case that
      // asks for another background but keeps the size. Inside the picture the background from
      // Composite() shows in either case.
      std::vector<uint8_t> on_screen = PlacedOn(want.pictures[f], 41, 21, sw, sh, x0, y0, padded ? c.background : 0);
      EXPECT_EQ(screens[f].rgb, Shown(on_screen, c.depth)) << "frame " << f;
    }
  }
}

// ---- GIF edge cases --------------------------------------------------------------------

TEST(GifCompositing, EdgeCasesAsBrowsersShowThem) {
  // Disposal 4 restores the previous picture; 5 to 7, which nothing defines, leave it.
  GifLayout four{4, 2, kColours,
                 {Img(0, 0, 4, 2, std::vector<uint8_t>(8, 1)), Img(1, 0, 2, 1, {2, 2}, 4), Img(3, 1, 1, 1, {3})}};
  Composited c = Composite(flicrun::testing::WriteGif(four), kBackground);
  ASSERT_EQ(c.pictures.size(), 3u);
  EXPECT_EQ(c.pictures[2], Pixels("rrrrrrrb"));
  for (int disposal : {5, 6, 7}) {
    GifLayout other = four;
    other.images[1].disposal = disposal;
    c = Composite(flicrun::testing::WriteGif(other), kBackground);
    ASSERT_EQ(c.pictures.size(), 3u);
    EXPECT_EQ(c.pictures[2], Pixels("rggrrrrb")) << disposal;
  }

  // No colour table at all: black and white.
  std::vector<uint8_t> bare = flicrun::testing::WriteGif(GifLayout{4, 1, kColours, {Img(0, 0, 4, 1, {0, 1, 1, 0})}});
  bare.erase(bare.begin() + 13, bare.begin() + 13 + 3 * (2 << (bare[10] & 7)));
  bare[10] &= 0x70;
  c = Composite(bare, kBackground);
  ASSERT_EQ(c.pictures.size(), 1u);
  EXPECT_EQ(c.pictures[0], (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0}));

  // An index past the colour table paints nothing: a table of two colours, written as
  // one of four whose last two are then cut off.
  std::vector<uint8_t> short_table = flicrun::testing::WriteGif(
      GifLayout{4, 1, kColours, {Img(0, 0, 4, 1, {1, 1, 0, 0}), Img(0, 0, 4, 1, {2, 3, 0, 1})}});
  ASSERT_EQ(short_table[10] & 7, 1);
  short_table[10] &= ~7;
  short_table.erase(short_table.begin() + 13 + 6, short_table.begin() + 13 + 12);
  c = Composite(short_table, kBackground);
  ASSERT_EQ(c.pictures.size(), 2u);
  EXPECT_EQ(c.pictures[1], Pixels("rrkr"));

  // A first image past the screen enlarges it; a later one is clipped to it.
  GifLayout grows{4, 2, kColours, {Img(1, 1, 4, 2, std::vector<uint8_t>(8, 1)), Img(4, 2, 2, 2, {2, 2, 2, 2})}};
  c = Composite(flicrun::testing::WriteGif(grows), kBackground);
  ASSERT_EQ(c.pictures.size(), 2u);
  EXPECT_EQ(c.width, 5);
  EXPECT_EQ(c.height, 3);
  EXPECT_EQ(c.pictures[0], Pixels("......rrrr.rrrr"));
  EXPECT_EQ(c.pictures[1], Pixels("......rrrr.rrrg"));

  // Another GIF's header where the next block would be: the frames before it.
  std::vector<uint8_t> a = flicrun::testing::WriteGif(GifLayout{4, 2, kColours, {Img(0, 0, 4, 2, std::vector<uint8_t>(8, 1)), Img(0, 0, 1, 1, {2})}});
  std::vector<uint8_t> b = flicrun::testing::WriteGif(GifLayout{4, 2, kColours, {Img(0, 0, 4, 2, std::vector<uint8_t>(8, 3))}});
  a.pop_back();  // its trailer
  a.insert(a.end(), b.begin(), b.end());
  flicpack::GifSummary summary;
  c = Composited{};
  summary = flicpack::ReadGif(a, "t.gif", kBackground, {}, [&](const flicpack::InputPicture& p) {
    c.pictures.emplace_back(p.rgb.begin(), p.rgb.end());
    return true;
  });
  ASSERT_EQ(c.pictures.size(), 2u);
  EXPECT_EQ(c.pictures[1], Pixels("grrrrrrr"));
  EXPECT_TRUE(summary.trailing_data);
  EXPECT_EQ(summary.pictures, 2u);
  // So after a GIF of one picture.
  std::vector<uint8_t> one = flicrun::testing::WriteGif(GifLayout{4, 2, kColours, {Img(0, 0, 4, 2, std::vector<uint8_t>(8, 2))}});
  one.pop_back();
  one.insert(one.end(), b.begin(), b.end());
  c = Composited{};
  summary = flicpack::ReadGif(one, "t.gif", kBackground, {}, [&](const flicpack::InputPicture& p) {
    c.pictures.emplace_back(p.rgb.begin(), p.rgb.end());
    return true;
  });
  ASSERT_EQ(c.pictures.size(), 1u);
  EXPECT_EQ(c.pictures[0], Pixels("gggggggg"));
  EXPECT_TRUE(summary.trailing_data);
}

TEST(GifCompositing, TheLoopCountTellsHowOftenBrowsersPlayIt) {
  GifLayout layout{1, 1, kColours, {Img(0, 0, 1, 1, {1})}};
  layout.loop = false;
  auto plays = [](const std::vector<uint8_t>& gif) {
    return flicpack::ReadGif(gif, "t.gif", 0, {}, [](const flicpack::InputPicture&) { return true; }).plays;
  };
  EXPECT_EQ(plays(flicrun::testing::WriteGif(layout)), 1u);
  layout.loop = true;  // a loop extension of count 0
  const std::vector<uint8_t> looping = flicrun::testing::WriteGif(layout);
  // The count is of repeats after the first showing, under either name of the extension.
  const size_t at = size_t(std::search(looping.begin(), looping.end(), "NETSCAPE2.0", "NETSCAPE2.0" + 11) - looping.begin());
  ASSERT_LT(at, looping.size());
  for (const char* name : {"NETSCAPE2.0", "ANIMEXTS1.0"})
    for (auto [repeats, want] : {std::pair<unsigned, uint32_t>{0, 0}, {1, 2}, {65535, 65536}}) {
      std::vector<uint8_t> gif = looping;
      std::copy_n(name, 11, gif.begin() + ptrdiff_t(at));
      gif[at + 13] = uint8_t(repeats), gif[at + 14] = uint8_t(repeats >> 8);
      EXPECT_EQ(plays(gif), want) << name << ", " << repeats << " repeats";
    }
}

TEST(GifCompositing, ChangedRectanglesCoverEveryChange) {
  // Each picture, outside the rectangle it reports, equals the one before.
  GifLayout layout{8, 6, kColours,
                   {Img(0, 0, 8, 6, std::vector<uint8_t>(48, 1)), Img(1, 1, 2, 2, {2, 2, 2, 2}, 2),
                    Img(5, 3, 2, 2, {3, 3, 3, 3}, 3), Img(0, 5, 1, 1, {2}, 1), Img(7, 0, 1, 1, {0}, 4),
                    Img(7, 0, 1, 1, {0}, 0, 0), Img(3, 3, 1, 1, {3})}};
  std::vector<uint8_t> before;
  size_t partial = 0;
  // A picture can differ from the one before for two reasons: its own image, and the disposal of
  // the image before it. The reported rectangle has to cover both. The images lie far apart here,
  // so a rectangle that covers only the new image leaves a changed pixel outside.
  flicpack::ReadGif(flicrun::testing::WriteGif(layout), "t.gif", kBackground, {}, [&](const flicpack::InputPicture& p) {
    std::vector<uint8_t> now(p.rgb.begin(), p.rgb.end());
    if (p.partial) {
      ++partial;
      for (uint16_t y = 0; y < p.height; ++y)
        for (uint16_t x = 0; x < p.width; ++x) {
          bool inside = x >= p.changed_x && x < p.changed_x + p.changed_width && y >= p.changed_y &&
                        y < p.changed_y + p.changed_height;
          size_t i = (size_t(y) * p.width + x) * 3;
          if (!inside) {
            EXPECT_TRUE(std::equal(&now[i], &now[i] + 3, &before[i])) << "frame " << p.frame << " at " << x << ", " << y;
          }
        }
    }
    // Copied at the end of each call, for partial and whole pictures alike, as the next picture is
    // compared with this one.
    before = now;
    return true;
  });
  // All pictures but the first must come with a rectangle. Without this check the test would pass
  // on a reader that never reports one and so has nothing compared.
  EXPECT_EQ(partial, layout.images.size() - 1);
}

// ---- What encode says ------------------------------------------------------------------

TEST_F(EncodeTest, EncodeEndsWithOneSummaryLineAndHonestWarnings) {
  Save(At("small.png"), flicrun::testing::WritePng(PngLayout{100, 60, 3, Solid(100, 60, 0x281441, 3), {}}));
  Save(At("many.png"), flicrun::testing::WritePng(PngLayout{100, 60, 3, Solid(100, 60, 0x281441, 60), {}}));
  Save(At("wide.png"), flicrun::testing::WritePng(PngLayout{320, 240, 3, Solid(320, 240, 0x281441, 3), {}}));
  // Two colours that the 6-bit screen shows alike.
  Save(At("alike.gif"), flicrun::testing::WriteGif(GifLayout{320, 200, {100, 100, 100, 101, 101, 101, 0, 0, 255},
                                                             {Img(0, 0, 320, 200, std::vector<uint8_t>(64000, 2)),
                                                              Img(0, 0, 2, 1, {0, 1})}}));
  struct Case {
    std::vector<std::string> args;
    std::string summary;  // what the last line holds
    std::string warning;  // what the warning holds; empty: none
  };
  const std::vector<Case> cases = {
      {{"small.png"}, "out.flc: 1 frame, ", ""},
      {{"small.png"}, " bytes, 320x60 (the 100x60 picture centred) on the 320x200 screen (VGA mode 13h), 182 colours, exact", ""},
      {{"small.png", "--keep-size"}, "100x60 on the 320x200 screen", ""},
      {{"many.png"}, " colours, reduced from 3601 by libimagequant, 100 ms a frame", ""},
      {{"many.png"}, " by libimagequant", ""},
      {{"alike.gif"}, "2 colours, exact (1 merged at 6 bits)", "1 of its colours show alike with others on the player's screen (6 bits a component) and were merged into them, such as #656565 into #646464"},
      {{"wide.png"}, "320x240 on the 640x480 screen (VESA mode 101h)", "the 320x240 picture fills 25% of the 640x480 screen it plays on; --fit 320x200 plays it on the 320x200 screen"},
      {{"small.png", "--depth", "16"}, "15-bit colour", "--depth 24 (or 8) plays it on the 320x200 screen"},
      {{"small.png", "--depth", "24"}, "100x60 on the 320x200 screen (VESA mode 10Fh), true colour", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"encode", At(c.args[0]), "-o", At("out.flc")};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    auto r = Flicpack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
    if (last.size() == r.err.size() + 1) last = r.err;
    EXPECT_EQ(last.rfind(At("out.flc") + ": ", 0), 0u) << last;
    EXPECT_NE(last.find(c.summary), std::string::npos) << last;
    const size_t lines = size_t(std::count(r.err.begin(), r.err.end(), '\n'));
    if (c.warning.empty()) {
      EXPECT_EQ(lines, 1u) << r.err;
    } else {
      EXPECT_EQ(lines, 2u) << r.err;
      EXPECT_EQ(r.err.rfind("flicpack encode: warning: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
  }
  // The byte count is the file's.
  auto r = Flicpack({"encode", At("small.png"), "-o", At("out.flc")});
  EXPECT_NE(r.err.find(", " + std::to_string(fs::file_size(At("out.flc"))) + " bytes, "), std::string::npos) << r.err;
}

TEST_F(EncodeTest, TheColourCountIsOfTheColoursShown) {
  // More colours than a palette holds: libimagequant's palette may keep entries that no
  // pixel is mapped to, or two that the 6-bit screen shows alike. The summary counts what
  // the player shows.
  struct Case {
    const char* name;
    uint16_t width, height;
    int spread;
  };
  for (const Case& c : {Case{"a gradient on the 320x200 screen", 100, 60, 60}, Case{"a wider one", 320, 200, 300}}) {
    Save(At("many.png"), flicrun::testing::WritePng(PngLayout{c.width, c.height, 3, Solid(c.width, c.height, 0x281441, c.spread), {}}));
    auto r = Flicpack({"encode", At("many.png"), "-o", At("out.flc")});
    ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
    const size_t at = r.err.find(" colours, reduced from ");
    ASSERT_NE(at, std::string::npos) << c.name << ": " << r.err;
    const size_t count = std::stoul(r.err.substr(r.err.rfind(", ", at) + 2));
    std::set<std::vector<uint8_t>> shown;
    for (const std::vector<uint8_t>& picture : Play(Load(At("out.flc"))).pictures)
      for (size_t i = 0; i < picture.size(); i += 3) shown.insert({picture[i], picture[i + 1], picture[i + 2]});
    EXPECT_EQ(count, shown.size()) << c.name << ": " << r.err;
  }
}

TEST_F(EncodeTest, MakeWarnsWhenAGifThatPlaysOnceWillLoop) {
#ifndef FLICRUN_EXE
  GTEST_SKIP() << "the player is not built in this tree";
#else
  GifLayout layout{8, 4, kColours, {Img(0, 0, 8, 4, std::vector<uint8_t>(32, 1)), Img(2, 1, 2, 2, {2, 2, 2, 2})}};
  for (bool loop : {false, true}) {
    layout.loop = loop;
    Save(At("a.gif"), flicrun::testing::WriteGif(layout));
    auto r = Flicpack({"make", At("a.gif"), "-o", At("a"), "--player", FLICRUN_EXE});
    ASSERT_EQ(r.code, 0) << r.err;
    // One comparison for both directions: the hint must be there when the GIF has no loop
    // extension and must not be there when it loops.
    EXPECT_EQ(r.err.find("run it with /L1 to play it once") != std::string::npos, !loop) << r.err;
    // The size in the summary is that of the whole file written, with the player included, not of
    // the animation alone.
    EXPECT_NE(r.err.find(At("a") + ": 2 frames, " + std::to_string(fs::file_size(At("a"))) + " bytes"), std::string::npos) << r.err;
  }
#endif
}

TEST_F(EncodeTest, TooManyPicturesAreRefusedBeforeAnyIsDecoded) {
  // 65536 images, the last of them damaged: the count alone refuses the file.
  std::vector<uint8_t> gif = flicrun::testing::OnePixelImagesGif(65536, 16, 16);
  // Near the end of the file, in the last image's data. If the images were decoded one by one, the
  // other 65535 would be worked through first and the message would be about damage, not about the
  // count.
  gif[gif.size() - 4] = 0xFF;
  Save(At("many.gif"), gif);
  auto r = Flicpack({"encode", At("many.gif"), "-o", At("out.flc")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("many.gif: its images make 65536 pictures, more than the 65535 a flic holds"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(At("out.flc")));
  // One fewer is taken, each image costing only its own pixel.
  gif = flicrun::testing::OnePixelImagesGif(65535, 16, 16);
  // Only the count is checked at the limit itself; encoding that many pictures is not part of this
  // test.
  EXPECT_EQ(flicpack::CountGifImages(gif), 65535u);
}

TEST_F(EncodeTest, OnePixelImagesComeBackAsComposited) {
  // A large screen of small changes: the work that follows the changed rectangles gives
  // what mapping every whole picture gives.
  Save(At("px.gif"), flicrun::testing::OnePixelImagesGif(300, 400, 300));
  Composited want = Composite(Load(At("px.gif")));
  std::vector<uint8_t> flic = Encode({At("px.gif")});
  Played played = Play(flic);
  ASSERT_EQ(played.pictures.size(), 301u);
  // The first two pictures, one in the middle and the last. A changed rectangle that was missed
  // would leave a wrong pixel standing in later pictures, so the late ones show errors of the
  // earlier ones too. Picture 300 is the ring frame.
  for (size_t f : {size_t(0), size_t(1), size_t(150), size_t(299)})
    EXPECT_EQ(played.pictures[f], Shown(want.pictures[f], 8)) << "frame " << f;
}

TEST_F(EncodeTest, PalettesFromPaintPrograms) {
  const std::vector<uint8_t> colours = {0, 0, 0, 200, 10, 10, 10, 200, 10, 40, 40, 240};
  std::vector<uint8_t> pal(colours);
  pal.resize(768);
  Save(At("raw.pal"), pal);
  std::string jasc = "JASC-PAL\r\n0100\r\n4\r\n0 0 0\r\n200 10 10\r\n10 200 10\r\n40 40 240\r\n";
  Save(At("jasc.pal"), std::vector<uint8_t>(jasc.begin(), jasc.end()));
  std::string gpl = "GIMP Palette\nName: Four\nColumns: 4\n# a comment\n  0   0   0\tBlack\n200  10  10 Red\n 10 200  10\n 40  40 240 Blue\n";
  Save(At("four.gpl"), std::vector<uint8_t>(gpl.begin(), gpl.end()));
  Save(At("table.gif"), flicrun::testing::WriteGif(GifLayout{1, 1, colours, {Img(0, 0, 1, 1, {0})}}));
  // A GIF of no global table: its first image's own.
  GifImage local = Img(0, 0, 1, 1, {0});
  local.local_palette = colours;
  Save(At("local.gif"), flicrun::testing::WriteGif(GifLayout{1, 1, {}, {local}}));
  std::vector<uint8_t> rgb = Solid(320, 200, 0xC80A0A);
  std::copy_n(colours.begin() + 9, 3, rgb.begin());
  Save(At("p.png"), flicrun::testing::WritePng(PngLayout{320, 200, 3, rgb, {}}));
  for (const char* name : {"raw.pal", "jasc.pal", "four.gpl", "table.gif", "local.gif"}) {
    flicpack::EncodeOptions options;
    options.palette_file = At(name);
    std::vector<uint8_t> indices, palette;
    flicpack::ReadFlic(Encode({At("p.png")}, options), "p.flc", {}, [&](const flicpack::InputPicture& p) {
      indices.assign(p.indices.begin(), p.indices.end());
      palette.assign(p.palette.begin(), p.palette.end());
      return true;
    });
    ASSERT_EQ(palette.size(), 768u) << name;
    for (size_t i = 0; i < colours.size(); ++i) EXPECT_EQ(palette[i], At6(colours[i])) << name << ", colour " << i / 3;
    EXPECT_EQ(indices[0], 3) << name;
    EXPECT_EQ(indices[1], 1) << name;
  }
  // Damaged ones say where.
  struct Bad {
    std::string text, says;
  };
  for (const Bad& b : std::vector<Bad>{{"JASC-PAL\n0100\n3\n0 0 0\n1 1 1\n", "says it holds 3 colours, but holds 2"},
                                       {"GIMP Palette\n0 0 0\n300 0 0 Too red\n", "line 3 is not a colour"},
                                       {"hello", "not a palette"}}) {
    Save(At("bad.pal"), std::vector<uint8_t>(b.text.begin(), b.text.end()));
    auto r = Flicpack({"encode", At("p.png"), "--palette", At("bad.pal"), "-o", At("out.flc")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("bad.pal: " + b.says), std::string::npos) << r.err;
  }
}

TEST_F(EncodeTest, OptionValuesAreCheckedInPlainWords) {
  Save(At("p.png"), flicrun::testing::WritePng(PngLayout{4, 4, 3, std::vector<uint8_t>(48, 9), {}}));
  std::vector<uint8_t> gif = flicrun::testing::WriteGif(GifLayout{8, 4, kColours, {Img(0, 0, 8, 4, std::vector<uint8_t>(32, 1))}});
  Save(At("cut.gif"), std::vector<uint8_t>(gif.begin(), gif.begin() + ptrdiff_t(gif.size() / 2)));
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  for (const Case& c : std::vector<Case>{{{"--delay", "abc"}, "abc is not a number"},
                                         {{"--delay", "0"}, "0 is not in 1 to 65535"},
                                         {{"--delay", "99999999"}, "is not in 1 to 65535"},
                                         {{"--fit", "70000x10"}, "at most 65535x65535"},
                                         {{"--fit", "big"}, "at most 65535x65535"}}) {
    std::vector<std::string> args = {"encode", At("p.png"), "-o", At("out.flc")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Flicpack(args);
    // Any failing code will do here, while damaged input elsewhere in these tests has to give 1.
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // giflib's own words stay out of the messages.
  auto r = Flicpack({"encode", At("cut.gif"), "-o", At("out.flc")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the file ends early"), std::string::npos) << r.err;
  // The wording of the library underneath must not leak into the message; only the plain sentence
  // checked above may appear.
  EXPECT_EQ(r.err.find("Failed to read"), std::string::npos) << r.err;
}

// ---- Colour cycling from GIFs ----------------------------------------------------------

TEST_F(EncodeTest, AGifWhosePalettesRotateBecomesPaletteChanges) {
  for (auto [w, h] : {std::pair<uint16_t, uint16_t>{320, 200}, {160, 100}}) {
    // Scattered indices that never move; each frame rotates its local table of 64 colours.
    std::mt19937 random(w);
    std::vector<uint8_t> pixels(size_t(w) * h);
    for (uint8_t& i : pixels) i = uint8_t(random() % 64);
    // There is no global table. All the colours come from the local tables, which are the only
    // thing that differs between the frames.
    GifLayout layout{w, h, {}, {}};
    for (int f = 0; f < 12; ++f) {
      GifImage im = Img(0, 0, w, h, pixels);
      for (int c = 0; c < 64; ++c) {
        // Each frame moves the table on by five places: index 0 has colour 0, then 5, then 10. All
        // 64 colours are in each table, so one table holds the same set as the next, only in
        // another order.
        int k = (c + f * 5) % 64;
        im.local_palette.insert(im.local_palette.end(), {uint8_t(k * 4), uint8_t(255 - k * 4), uint8_t(k * 2 + 60)});
      }
      layout.images.push_back(im);
    }
    Save(At("cycle.gif"), flicrun::testing::WriteGif(layout));
    Composited want = Composite(Load(At("cycle.gif")));
    auto r = Flicpack({"encode", At("cycle.gif"), "-o", At("cycle.flc")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("the GIF's colour tables as palette changes, its pixels kept"), std::string::npos) << r.err;
    std::vector<uint8_t> flic = Load(At("cycle.flc"));
    // Past the first, every frame is a palette chunk alone.
    flicpack::Analysis a = flicpack::Analyse(flic);
    // Twelve frames and the ring frame. The ring frame is included in the loop below: going back
    // to the first picture needs no pixels either, just its palette.
    ASSERT_EQ(a.frames.size(), 13u) << w;
    for (size_t f = 1; f < a.frames.size(); ++f) {
      ASSERT_EQ(a.frames[f].chunk_list.size(), 1u) << w << ", frame " << f;
      // Type 4 is the chunk with a 256-colour palette. Together with the count of one above, this
      // proves that no pixel data is written after the first frame.
      EXPECT_EQ(a.frames[f].chunk_list[0].type, 4) << w << ", frame " << f;
    }
    Played played = Play(flic);
    ASSERT_EQ(played.pictures.size(), 13u);
    for (size_t f = 0; f < 12; ++f) {
      std::vector<uint8_t> shown = Shown(want.pictures[f], 8);
      EXPECT_EQ(played.pictures[f], w < 320 ? Centred(shown, w, h) : shown) << w << ", frame " << f;
    }
    // The screen around the smaller one is still the background.
    if (w < 320) {
      // The corner lies above the centred picture, where the player shows colour 0. It must still
      // be black in the sixth frame, so the rotating colours may not take over that entry.
      EXPECT_EQ(PixelOf(Screens(flic)[5], 0, 0), Rgb6(0));
    }
  }
}

// ---- Animated PNG ----------------------------------------------------------------------

// RGBA pixels written as letters: those of Pixels(), '_' fully transparent, 'h' red at half
// alpha.
std::vector<uint8_t> Rgba(const std::string& letters) {
  std::vector<uint8_t> out;
  for (char c : letters) {
    if (c == '_') {
      out.insert(out.end(), {0, 0, 0, 0});
    } else if (c == 'h') {
      out.insert(out.end(), {255, 0, 0, 128});
    } else {
      std::vector<uint8_t> rgb = Pixels(std::string(1, c));
      out.insert(out.end(), {rgb[0], rgb[1], rgb[2], 255});
    }
  }
  return out;
}

struct Frame {
  uint32_t x, y, w, h;
  std::string pixels;  // as Rgba() takes them; empty: a frame control with no image data
  uint8_t dispose = 0, blend = 0;
  uint16_t delay_num = 1, delay_den = 10;
};

// An APNG of frames written as letters on a w x h canvas; `cover`: a default image that is
// no frame; `announced`: the number of frames its animation control says, when not theirs.
std::vector<uint8_t> Apng(uint32_t w, uint32_t h, const std::vector<Frame>& frames, const std::string& cover = "",
                          uint32_t plays = 0, int64_t announced = -1) {
  flicrun::testing::ApngLayout layout{w, h, {}, cover.empty() ? std::vector<uint8_t>{} : Rgba(cover), plays, announced};
  for (const Frame& f : frames)
    layout.frames.push_back({f.x, f.y, f.w, f.h, Rgba(f.pixels), f.dispose, f.blend, f.delay_num, f.delay_den,
                             f.pixels.empty()});
  return flicrun::testing::WriteApng(layout);
}

Composited CompositeApng(const std::vector<uint8_t>& apng, uint32_t background = kBackground) {
  Composited c;
  flicpack::ReadApng(apng, "t.png", background, {}, [&](const flicpack::InputPicture& p) {
    c.width = p.width, c.height = p.height;
    c.pictures.emplace_back(p.rgb.begin(), p.rgb.end());
    c.delays.push_back(p.delay_ms);
    return true;
  });
  return c;
}

TEST(ApngCompositing, DisposeAndBlendOpsAsBrowsersShowThem) {
  const Frame red{0, 0, 4, 2, "rrrrrrrr"};
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::vector<std::string> expected;  // what each frame shows on the 4x2 canvas
  };
  const std::vector<Case> cases = {
      {"blend over lets transparent pixels show what is under them; source replaces them",
       {red, {1, 0, 2, 1, "g_", 0, 1}, {1, 0, 2, 1, "b_", 0, 0}},
       {"rrrrrrrr", "rgrrrrrr", "rb.rrrrr"}},
      {"dispose to transparent clears the frame's rectangle for the next",
       {red, {0, 0, 1, 1, "g", 1}, {3, 1, 1, 1, "b"}},
       {"rrrrrrrr", "grrrrrrr", ".rrrrrrb"}},
      {"dispose to previous puts back what was under it",
       {red, {0, 0, 2, 1, "gg", 2}, {3, 1, 1, 1, "b"}},
       {"rrrrrrrr", "ggrrrrrr", "rrrrrrrb"}},
      {"dispose to previous on the first frame clears it",
       {{0, 0, 2, 1, "gg", 2}, {3, 1, 1, 1, "b"}},
       {"gg......", ".......b"}},
      {"a first frame smaller than the canvas leaves the rest transparent",
       {{1, 1, 2, 1, "yy"}},
       {".....yy."}},
      {"dispose to previous away from the corner puts back its own rectangle",
       {{0, 0, 4, 2, "rrrrkyyb"}, {2, 1, 2, 1, "gg", 2}, {0, 0, 1, 1, "b"}},
       {"rrrrkyyb", "rrrrkygg", "brrrkyyb"}},
      {"blend over onto nothing leaves nothing where the frame is transparent",
       {{0, 0, 2, 1, "_g", 1, 1}, {0, 0, 4, 1, "__b_", 0, 1}},
       {".g......", "..b....."}},
  };
  for (const Case& c : cases) {
    Composited got = CompositeApng(Apng(4, 2, c.frames));
    ASSERT_EQ(got.pictures.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(got.pictures[i], Pixels(c.expected[i])) << c.name << ", frame " << i;
  }
  // Half alpha over an opaque pixel.
  Composited half = CompositeApng(Apng(1, 1, {{0, 0, 1, 1, "b"}, {0, 0, 1, 1, "h", 0, 1}}));
  ASSERT_EQ(half.pictures.size(), 2u);
  EXPECT_EQ(half.pictures[1], (std::vector<uint8_t>{128, 0, 127}));
  // A cover image is not shown; delays of 0 count as 100 ms, 1/50 s as 20 ms.
  Composited covered = CompositeApng(Apng(4, 2, {{0, 0, 4, 2, "rrrrrrrr", 0, 0, 0, 100}, {0, 0, 1, 1, "g", 0, 0, 1, 50}}, "yyyyyyyy"));
  ASSERT_EQ(covered.pictures.size(), 2u);
  EXPECT_EQ(covered.pictures[0], Pixels("rrrrrrrr"));
  EXPECT_EQ(covered.delays, (std::vector<uint32_t>{100, 20}));
}

TEST(ApngCompositing, DelaysAsBrowsersCountThem) {
  // A denominator of 0 means hundredths; 10 ms and less count as 100 ms, 11 ms is 11 ms.
  struct Case {
    uint16_t num, den;
    uint32_t ms;
  };
  const Case cases[] = {{5, 0, 50}, {20, 0, 200}, {1, 0, 100},    {1, 100, 100}, {10, 1000, 100},
                        {11, 1000, 11}, {3, 1000, 100}, {0, 100, 100}, {1, 50, 20}, {7, 3, 2333}};
  std::vector<Frame> frames;
  for (size_t i = 0; i < std::size(cases); ++i)
    frames.push_back({0, 0, 1, 1, i % 2 ? "g" : "b", 0, 0, cases[i].num, cases[i].den});
  Composited got = CompositeApng(Apng(1, 1, frames));
  ASSERT_EQ(got.delays.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(got.delays[i], cases[i].ms) << cases[i].num << "/" << cases[i].den << " s";
}

TEST(ApngCompositing, WhatBrowsersShowOfFramesWithoutDataAndOfTheFrameCount) {
  // As Chromium shows them: a frame control that no image data follows is passed over; the
  // animation is its first `num_frames` frames, and of none at all its default image.
  const Frame red{0, 0, 2, 1, "rr"}, green{1, 0, 1, 1, "g"}, blue{0, 0, 1, 1, "b"}, bare{0, 0, 2, 1, ""};
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::string cover;
    int64_t announced;
    std::vector<std::string> shown;  // empty: nothing, refused
    bool animated;                   // read as an animation, else as the still PNG it shows
  };
  const std::vector<Case> cases = {
      {"num_frames 0 shows the default image", {red, green}, "", 0, {"rr"}, false},
      {"num_frames 0 shows a cover that is no frame", {red, green}, "yy", 0, {"yy"}, false},
      {"a frame control alone at the end", {red, bare}, "", -1, {"rr"}, false},
      {"a frame control alone between two frames", {red, bare, green}, "", -1, {"rr", "rg"}, true},
      {"a frame control alone before the first", {bare, red, green}, "yy", -1, {"rr", "rg"}, true},
      {"fewer frames announced than written", {red, green, blue}, "", 2, {"rr", "rg"}, true},
      {"one frame announced: a still of it", {red, green, blue}, "", 1, {"rr"}, false},
      {"one frame announced after a cover", {red, green}, "yy", 1, {"rr"}, true},
      {"more frames announced than written", {red, green}, "", 3, {"rr", "rg"}, true},
      {"frames without data only", {bare}, "yy", -1, {}, true},
      {"a cover and no frame at all", {}, "yy", 1, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> apng = Apng(2, 1, c.frames, c.cover, 0, c.announced);
    flicpack::ApngInfo info;
    EXPECT_EQ(flicpack::ProbeApng(apng, &info), c.animated);
    if (c.animated) {
      EXPECT_EQ(info.frames, c.shown.size());
    }
    if (c.shown.empty()) {
      try {
        CompositeApng(apng);
        ADD_FAILURE() << "read";
      } catch (const flicpack::Failure& e) {
        EXPECT_NE(std::string(e.what()).find("no frame of the animation holds a picture"), std::string::npos) << e.what();
      }
      continue;
    }
    Composited got = CompositeApng(apng);
    ASSERT_EQ(got.pictures.size(), c.shown.size());
    for (size_t i = 0; i < c.shown.size(); ++i) EXPECT_EQ(got.pictures[i], Pixels(c.shown[i])) << "frame " << i;
    if (!c.animated) {
      // Read as a still, as libpng shows it: the picture of the first frame.
      flicpack::PngPicture still = flicpack::ReadPng(apng, "t.png", kBackground, {});
      EXPECT_EQ(still.rgb, Pixels(c.shown[0]));
    }
  }
}

TEST_F(EncodeTest, AnApngIsEncodedFrameByFrame) {
  std::vector<Frame> frames = {{0, 0, 4, 2, "rrrrrrrr"}, {1, 0, 2, 2, "gggg", 1}, {0, 1, 1, 1, "b"}};
  std::vector<uint8_t> apng = Apng(4, 2, frames, "", 1);
  Save(At("a.png"), apng);
  Composited want = CompositeApng(apng, 0);
  Played played = Play(Encode({At("a.png")}));
  ASSERT_EQ(played.pictures.size(), 4u);
  for (size_t f = 0; f < 3; ++f) EXPECT_EQ(played.pictures[f], Shown(want.pictures[f], 8)) << "frame " << f;
  // The command counts its frames, and make says that it plays once in browsers.
  auto r = Flicpack({"encode", At("a.png"), "-o", At("a.flc")});
  EXPECT_NE(r.err.find("a.flc: 3 frames"), std::string::npos) << r.err;
#ifdef FLICRUN_EXE
  r = Flicpack({"make", At("a.png"), "-o", At("a"), "--player", FLICRUN_EXE});
  EXPECT_NE(r.err.find("it plays once in browsers"), std::string::npos) << r.err;
#endif
  // Damage is named by frame.
  std::vector<uint8_t> bad = Apng(4, 2, {{0, 0, 4, 2, "rrrrrrrr"}, {3, 1, 2, 2, "gggg"}});
  Save(At("bad.png"), bad);
  r = Flicpack({"encode", At("bad.png"), "-o", At("bad.flc")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bad.png: frame 2: its rectangle lies outside the picture"), std::string::npos) << r.err;
  // Ops the format does not define.
  for (auto [dispose, blend] : {std::pair<uint8_t, uint8_t>{3, 0}, {0, 2}}) {
    Save(At("ops.png"), Apng(4, 2, {{0, 0, 4, 2, "rrrrrrrr"}, {0, 0, 1, 1, "g", dispose, blend}, {0, 0, 1, 1, "b"}}));
    r = Flicpack({"encode", At("ops.png"), "-o", At("ops.flc")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("ops.png: frame 2: an unknown dispose or blend op"), std::string::npos) << r.err;
  }
  // An animation control after the image data starts no animation: browsers show the
  // still picture.
  std::vector<uint8_t> late = Apng(4, 2, frames, "yyyyyyyy");
  const char kActl[] = {'a', 'c', 'T', 'L'}, kIdat[] = {'I', 'D', 'A', 'T'};
  const auto actl = std::search(late.begin(), late.end(), std::begin(kActl), std::end(kActl)) - 4;
  const std::vector<uint8_t> control(actl, actl + 20);
  late.erase(actl, actl + 20);
  const auto idat = std::search(late.begin(), late.end(), std::begin(kIdat), std::end(kIdat)) - 4;
  const size_t idat_size = 12 + (size_t(idat[0]) << 24 | size_t(idat[1]) << 16 | size_t(idat[2]) << 8 | idat[3]);
  late.insert(idat + ptrdiff_t(idat_size), control.begin(), control.end());
  EXPECT_FALSE(flicpack::ProbeApng(late));
  Save(At("late.png"), late);
  played = Play(Encode({At("late.png")}));
  ASSERT_EQ(played.pictures.size(), 2u);
  EXPECT_EQ(played.pictures[0], Shown(Pixels("yyyyyyyy"), 8));
  // One that browsers show as a still picture (no frames announced: the default image) is
  // that picture; one that they show nothing of is refused.
  Save(At("still.png"), Apng(4, 2, frames, "yyyyyyyy", 0, 0));
  played = Play(Encode({At("still.png")}));
  ASSERT_FALSE(played.pictures.empty());
  EXPECT_EQ(played.pictures[0], Shown(Pixels("yyyyyyyy"), 8));
  r = Flicpack({"encode", At("still.png"), "-o", At("still.flc")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("still.flc: 1 frame,"), std::string::npos) << r.err;
  Save(At("none.png"), Apng(4, 2, {{0, 0, 4, 2, ""}}, "yyyyyyyy"));
  r = Flicpack({"encode", At("none.png"), "-o", At("none.flc")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("none.png: no frame of the animation holds a picture"), std::string::npos) << r.err;
}

// ---- JPEG and BMP ----------------------------------------------------------------------

void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Four channels write a BMP with alpha, three one without. The pixels are tightly packed rows, as
// elsewhere in these tests.
std::vector<uint8_t> WriteBmp(uint16_t w, uint16_t h, int channels, const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out;
  stbi_write_bmp_to_func(AppendBytes, &out, w, h, channels, pixels.data());
  return out;
}

std::vector<uint8_t> WriteJpeg(uint16_t w, uint16_t h, const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out;
  stbi_write_jpg_to_func(AppendBytes, &out, w, h, 3, rgb.data(), 100);
  return out;
}

TEST_F(EncodeTest, JpegAndBmpFramesAreRead) {
  // Smooth pictures, which JPEG keeps close at its best quality.
  const uint16_t w = 64, h = 40;
  std::vector<std::vector<uint8_t>> pictures;
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) rgb.insert(rgb.end(), {uint8_t(x * 4), uint8_t(y * 6), uint8_t(80 + f * 60)});
    pictures.push_back(rgb);
  }
  fs::create_directory(At("mixed"));
  // The three formats are mixed on purpose and ordered by the numbers in their names: f1, f2, f10.
  // Their blue of 80, 140 and 200 tells the pictures apart.
  Save(At("mixed/f1.bmp"), WriteBmp(w, h, 3, pictures[0]));
  Save(At("mixed/f2.jpg"), WriteJpeg(w, h, pictures[1]));
  Save(At("mixed/f10.png"), flicrun::testing::WritePng(PngLayout{w, h, 3, pictures[2], {}}));
  flicpack::EncodeOptions options = Kept();
  options.depth = 24;
  Played played = Play(Encode({At("mixed")}, options));
  ASSERT_EQ(played.pictures.size(), 4u);
  EXPECT_EQ(played.pictures[0], pictures[0]);  // BMP: exact
  EXPECT_EQ(played.pictures[2], pictures[2]);
  double error = 0;
  // JPEG does not keep the values exactly, so this picture is held to a mean error and not to
  // equality like the other two.
  for (size_t i = 0; i < pictures[1].size(); ++i) error += std::abs(int(played.pictures[1][i]) - pictures[1][i]);
  EXPECT_LT(error / double(pictures[1].size()), 3.0);  // JPEG: close

  // A BMP with alpha shows the background where it is transparent.
  std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 0};
  Save(At("a.bmp"), WriteBmp(2, 1, 4, rgba));
  options.background = 0x0000FF;
  played = Play(Encode({At("a.bmp")}, options));
  ASSERT_EQ(played.pictures.size(), 2u);
  EXPECT_EQ(played.pictures[0], (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));

  // A JPEG stands as its Exif orientation says. Stored: red, green over blue, yellow.
  std::vector<uint8_t> quarters;
  // Four blocks of 16x8 pixels. The sides differ in length and the corners in colour, so both the
  // width and the colour of the top left corner show how the picture was turned.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      std::vector<uint8_t> c = Pixels(y < 8 ? (x < 16 ? "r" : "g") : (x < 16 ? "b" : "y"));
      quarters.insert(quarters.end(), c.begin(), c.end());
    }
  std::vector<uint8_t> stored = WriteJpeg(32, 16, quarters);
  // Orientation 3 is half a turn and brings the yellow corner to the top left, with the width
  // unchanged. Orientations 6 and 8 are quarter turns, one bringing up blue and the other green,
  // and both swap the sides to 16x32.
  for (auto [orientation, width, corner] : {std::tuple<uint8_t, uint16_t, char>{1, 32, 'r'}, {3, 32, 'y'}, {6, 16, 'b'}, {8, 16, 'g'}}) {
    // An Exif block after the start: a little-endian TIFF header, one entry, 0x0112.
    std::vector<uint8_t> exif = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0, 0, 0, 0, 0};
    // The block goes right behind the two bytes that start a JPEG. Its stated length of 34 counts
    // everything after the marker, the two length bytes included.
    std::vector<uint8_t> jpeg(stored.begin(), stored.begin() + 2);
    jpeg.insert(jpeg.end(), exif.begin(), exif.end());
    jpeg.insert(jpeg.end(), stored.begin() + 2, stored.end());
    Save(At("turned.jpg"), jpeg);
    flicpack::EncodeOptions turned = Kept();
    turned.depth = 24;
    std::vector<uint8_t> flic = Encode({At("turned.jpg")}, turned);
    EXPECT_EQ(flicpack::LoadWord(flic.data() + 8), width) << int(orientation);
    Played p = Play(flic);
    ASSERT_FALSE(p.pictures.empty());
    std::vector<uint8_t> want = Pixels(std::string(1, corner));
    // Looks at the pixel at 2, 2, away from the borders between the colours, where JPEG blurs. The
    // offset uses the width after turning, and the tolerance of 12 allows for the loss in the
    // colours.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.pictures[0][(2 * width + 2) * 3 + c], want[c], 12) << int(orientation);
  }

  // Damage and bombs are refused in words.
  std::vector<uint8_t> jpeg = WriteJpeg(w, h, pictures[1]);
  Save(At("cut.jpg"), std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 200));
  std::vector<uint8_t> bmp = WriteBmp(w, h, 3, pictures[0]);
  // The 14 byte file header and the 40 byte picture header, without any pixels. The size in them
  // has to be refused before memory for it is taken or data is looked for.
  std::vector<uint8_t> bomb(bmp.begin(), bmp.begin() + 54);
  for (int k : {18, 22}) bomb[k] = 0x30, bomb[k + 1] = 0x75, bomb[k + 2] = 0, bomb[k + 3] = 0;  // 30000 x 30000
  Save(At("bomb.bmp"), bomb);
  for (auto [file, says] : {std::pair<std::string, std::string>{"cut.jpg", "cut.jpg: damaged JPEG"},
                            {"bomb.bmp", "bomb.bmp: its picture of 30000x30000 pixels is larger than"}}) {
    auto r = Flicpack({"encode", At(file), "-o", At("out.flc")});
    EXPECT_EQ(r.code, 1) << file;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(At("out.flc")));
  }
}

// ---- Hostile JPEGs and BMPs ------------------------------------------------------------

using flicrun::testing::BmpLayout;
using flicrun::testing::BmpRows;
using flicrun::testing::JpegLayout;

// A JPEG of smooth colours, w x h, as libjpeg writes it.
std::vector<uint8_t> SmoothJpeg(uint32_t w, uint32_t h, bool progressive = false) {
  JpegLayout l;
  l.width = w, l.height = h, l.progressive = progressive;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) l.pixels.insert(l.pixels.end(), {uint8_t(x * 8), uint8_t(y * 8), 128});
  return flicrun::testing::WriteJpeg(l);
}

// Where the first segment of `marker` starts (its 0xFF), in a JPEG's headers.
size_t Segment(const std::vector<uint8_t>& jpeg, uint8_t marker) {
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at + 1] != marker) at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  EXPECT_LT(at + 4, jpeg.size()) << "no marker " << int(marker);
  return at;
}

// What ReadStill says of a file: its picture (empty on a failure), its warning, its failure.
struct StillRead {
  std::vector<uint8_t> rgb;
  std::string warning, failure;
};
StillRead ReadStillFile(const std::vector<uint8_t>& bytes, const std::string& name) {
  StillRead r;
  try {
    r.rgb = flicpack::ReadStill(bytes, name, kBackground, flicpack::ReadLimits{}, &r.warning).rgb;
  } catch (const flicpack::Failure& f) {
    r.failure = f.what();
  }
  return r;
}

TEST_F(EncodeTest, AJpegHuffmanTableOfMoreThan256CodesIsRefused) {
  // One table of 16 code lengths that add up to 272, with 272 values after them: a decoder
  // that trusts the counts writes 16 values past the 256 that a table holds.
  std::vector<uint8_t> jpeg = SmoothJpeg(16, 16);
  const size_t at = Segment(jpeg, 0xC4);
  const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
  std::vector<uint8_t> table = {0xFF, 0xC4, uint8_t((3 + 16 + 272) >> 8), uint8_t(3 + 16 + 272), jpeg[at + 4]};
  table.insert(table.end(), 16, 17);
  for (int i = 0; i < 272; ++i) table.push_back(uint8_t(i));
  jpeg.erase(jpeg.begin() + ptrdiff_t(at), jpeg.begin() + ptrdiff_t(at + 2 + length));
  jpeg.insert(jpeg.begin() + ptrdiff_t(at), table.begin(), table.end());
  StillRead r = ReadStillFile(jpeg, "codes.jpg");
  EXPECT_EQ(r.failure, "codes.jpg: damaged JPEG (Bogus Huffman table definition)");

  Save(At("codes.jpg"), jpeg);
  auto run = Flicpack({"encode", At("codes.jpg"), "-o", At("out.flc")});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "flicpack encode: " + At("codes.jpg") + ": damaged JPEG (Bogus Huffman table definition)\n");
  EXPECT_FALSE(fs::exists(At("out.flc")));
}

TEST_F(EncodeTest, AJpegOfMoreScansThanEncodersWriteIsRefused) {
  // The first scan of a progressive JPEG repeated: each repeat walks the whole picture
  // again, so a small file of many would take minutes.
  std::vector<uint8_t> jpeg = SmoothJpeg(16, 16, true);
  const size_t scan = Segment(jpeg, 0xDA);
  size_t end = scan + 2 + (size_t(jpeg[scan + 2]) << 8 | jpeg[scan + 3]);
  while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7))) ++end;
  const std::vector<uint8_t> first(jpeg.begin() + ptrdiff_t(scan), jpeg.begin() + ptrdiff_t(end));
  for (int copies : {10, 600}) {
    std::vector<uint8_t> many(jpeg.begin(), jpeg.begin() + ptrdiff_t(end));
    for (int i = 0; i < copies; ++i) many.insert(many.end(), first.begin(), first.end());
    many.insert(many.end(), jpeg.begin() + ptrdiff_t(end), jpeg.end());
    StillRead r = ReadStillFile(many, "scans.jpg");
    if (copies == 10) {
      EXPECT_EQ(r.failure, "");
      EXPECT_EQ(r.rgb.size(), 16u * 16 * 3);
    } else {
      EXPECT_EQ(r.failure, "scans.jpg: damaged JPEG (more than 500 scans, where encoders write about ten)");
    }
  }
}

TEST_F(EncodeTest, AJpegThatEndsInItsDataIsReadWithAWarning) {
  const std::vector<uint8_t> jpeg = SmoothJpeg(64, 64);
  StillRead whole = ReadStillFile(jpeg, "whole.jpg");
  EXPECT_EQ(whole.warning, "");
  // Cut halfway through the picture's data: the rows before the cut are as in the whole.
  const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + ptrdiff_t(jpeg.size() * 3 / 4));
  StillRead r = ReadStillFile(cut, "cut.jpg");
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.warning, "its data is damaged or ends early (Premature end of JPEG file); the picture is what "
                       "libjpeg could make of it");
  ASSERT_EQ(r.rgb.size(), whole.rgb.size());
  EXPECT_TRUE(std::equal(r.rgb.begin(), r.rgb.begin() + 64 * 8 * 3, whole.rgb.begin()));
}

TEST_F(EncodeTest, JpegsOfGreyAndOfInksShowTheirColours) {
  JpegLayout grey;
  grey.width = 8, grey.height = 8, grey.channels = 1, grey.quality = 100;
  grey.pixels.assign(64, 200);
  StillRead r = ReadStillFile(flicrun::testing::WriteJpeg(grey), "grey.jpg");
  ASSERT_EQ(r.rgb.size(), 64u * 3);
  for (uint8_t v : r.rgb) EXPECT_NEAR(v, 200, 1);
  // Inks as Adobe's programs store them (inverted): C, M, Y, K = 255, 0, 0, 255 is red.
  JpegLayout inks = grey;
  inks.channels = 4;
  inks.pixels.clear();
  for (int i = 0; i < 64; ++i) inks.pixels.insert(inks.pixels.end(), {255, 0, 0, 255});
  r = ReadStillFile(flicrun::testing::WriteJpeg(inks), "inks.jpg");
  ASSERT_EQ(r.rgb.size(), 64u * 3);
  for (size_t i = 0; i < r.rgb.size(); i += 3) {
    EXPECT_NEAR(r.rgb[i], 255, 2);
    EXPECT_NEAR(r.rgb[i + 1], 0, 2);
    EXPECT_NEAR(r.rgb[i + 2], 0, 2);
  }
}

TEST_F(EncodeTest, BmpHeadersAreCheckedAgainstTheFileAndShownAsBrowsersShowThem) {
  const std::vector<uint8_t> red_green = {255, 0, 0, 0, 255, 0}, blue_yellow = {0, 0, 255, 255, 255, 0};
  auto bmp = [](BmpLayout l) { return flicrun::testing::WriteBmp(l); };
  auto with = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    return b;
  };
  struct Case {
    std::string what;
    std::vector<uint8_t> file;
    std::string pixels;  // the picture, top row first, as letters of Pixels(); "" on a failure
    std::string says;    // the failure (after "x.bmp: "), or the warning
  };
  const std::vector<uint8_t> rows24 = BmpRows(3, 4, 24, {0xFF0000, 0xFF00, 0xFF, 0xFF00, 0xFF, 0xFF0000,
                                                        0xFF, 0xFF0000, 0xFF00, 0xFF0000, 0xFF0000, 0xFF0000});
  const std::vector<Case> cases = {
      // Indices past a table of two colours are black, not whatever memory lies beyond it.
      {"a short colour table", bmp({3, 2, 8, 40, 0, red_green, {}, BmpRows(3, 2, 8, {0, 1, 200, 1, 0, 255})}), "rgkgrk", ""},
      // The oldest header: 3-byte colours right after its 12 bytes.
      {"the oldest header", bmp({3, 2, 1, 12, 0, blue_yellow, {}, BmpRows(3, 2, 1, {0, 1, 1, 1, 0, 0})}), "byyybb", ""},
      // A negative height: the row stored first is the top one (BmpRows stores the last of
      // its values' rows first).
      {"rows top first", bmp({3, -2, 24, 40, 0, {}, {}, BmpRows(3, 2, 24, {0xFFFF00, 0, 0, 0xFF, 0xFF00, 0xFF0000})}), "bgrykk", ""},
      // A fourth byte of 0 everywhere is a writer that did not set it: opaque.
      {"alpha all 0", bmp({3, 1, 32, 40, 0, {}, {}, BmpRows(3, 1, 32, {0xFF0000, 0xFF00, 0xFF})}), "rgb", ""},
      {"alpha by its mask", bmp({3, 1, 32, 124, 3, {}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, BmpRows(3, 1, 32, {0xFFFF0000u, 0x0000FF00, 0xFF0000FFu})}), "r.b", ""},
      {"5-6-5 masks", bmp({3, 1, 16, 40, 3, {}, {0xF800, 0x07E0, 0x001F, 0}, BmpRows(3, 1, 16, {0xF800, 0x07E0, 0xFFE0})}), "rgy", ""},
      // Bottom row first: the rows missing from the end are the top ones. 20 bytes cut: the
      // last row's 3 bytes of padding, which need not be there, and 17 of pixels, which
      // leave one whole pixel of the second row.
      {"pixels ending early", [&] { auto b = bmp({3, 4, 24, 40, 0, {}, {}, rows24}); b.resize(b.size() - 20); return b; }(),
       "...g..brgrrr", "its pixel data ends early: 17 of its 45 bytes are missing (the top 2 of its 4 rows), shown as the background"},
      {"no pixels at all", [&] { auto b = bmp({3, 4, 24, 40, 0, {}, {}, rows24}); b.resize(54); return b; }(),
       "............", "its pixel data ends early: 45 of its 45 bytes are missing (the top 4 of its 4 rows), shown as the background"},
      {"a height of -2^31", with(bmp({3, 1, 24, 40, 0, {}, {}, BmpRows(3, 1, 24, {0, 0, 0})}), 22, 0x80000000u), "",
       "its picture of 3x2147483648 pixels is larger than flicpack takes"},
      {"a width of 0", with(bmp({3, 1, 24, 40, 0, {}, {}, BmpRows(3, 1, 24, {0, 0, 0})}), 18, 0), "", "damaged BMP (its width is 0)"},
      {"pixels inside the header", bmp({3, 1, 24, 40, 0, {}, {}, BmpRows(3, 1, 24, {0, 0, 0}), 30}), "",
       "damaged BMP (its pixels would start inside its header)"},
      {"a header cut short", [&] { auto b = bmp({3, 1, 24, 124, 0, {}, {}, {}}); b.resize(60); return b; }(), "",
       "damaged BMP (the file ends in its header)"},
      {"a colour table cut short", [&] { auto b = bmp({3, 1, 8, 40, 0, std::vector<uint8_t>(768, 9), {}, {}}); b.resize(100); return b; }(), "",
       "damaged BMP (the file ends in its colour table)"},
      {"run-length coding", bmp({3, 1, 8, 40, 1, red_green, {}, {0, 0}}), "",
       "a run-length coded BMP, which flicpack does not read (save it uncompressed)"},
      {"2 bits a pixel", bmp({3, 1, 2, 40, 0, red_green, {}, {0, 0, 0, 0}}), "", "a BMP of 2 bits a pixel, which flicpack does not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(flicpack::LooksLikeBmp(c.file));
    StillRead r = ReadStillFile(c.file, "x.bmp");
    if (c.pixels.empty()) {
      EXPECT_EQ(r.failure, "x.bmp: " + c.says);
      continue;
    }
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.rgb, Pixels(c.pixels));
    EXPECT_EQ(r.warning, c.says);
  }

  // The warning as a user sees it; the encoding goes on.
  Save(At("cut.bmp"), cases[6].file);
  auto run = Flicpack({"encode", At("cut.bmp"), "-o", At("cut.flc")});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("flicpack encode: warning: " + At("cut.bmp") + ": its pixel data ends early: 17 of its 45 bytes"),
            std::string::npos)
      << run.err;
}

// ---- Inputs read no further than their format can state --------------------------------

TEST_F(EncodeTest, AnInputIsReadNoFurtherThanItsLimitWhateverItsSource) {
  const flicpack::InputLimit limit{1 << 20, "more than the test allows"};
  auto read = [&](const std::string& path) -> std::string {
    try {
      return std::to_string(flicpack::ReadWholeFile(path, limit).size()) + " bytes";
    } catch (const flicpack::Failure& f) {
      return f.what();
    }
  };
  const std::string refused = ": larger than 1048576 bytes, more than the test allows; stopped reading there";
  // A device that never ends.
  EXPECT_EQ(read("/dev/zero"), "/dev/zero" + refused);
  // A pipe, a byte past the limit and at it: the writer is done once the reader stops.
  for (size_t size : {size_t(1 << 20) + 1, size_t(1 << 20)}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
      std::vector<uint8_t> bytes(size, 7);
      for (size_t done = 0; done < size;) {
        ssize_t n = write(fds[1], bytes.data() + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
      }
      close(fds[1]);
    });
    const std::string path = "/dev/fd/" + std::to_string(fds[0]);
    EXPECT_EQ(read(path), size > limit.bytes ? path + refused : "1048576 bytes");
    writer.join();
    close(fds[0]);
  }
  // A file: refused by its size, before it is read (a sparse one: nothing on the disk).
  for (off_t size : {off_t(1 << 20) + 1, off_t(1 << 20)}) {
    { std::ofstream(At("big"), std::ios::binary | std::ios::trunc); }
    ASSERT_EQ(truncate(At("big").c_str(), size), 0);
    EXPECT_EQ(read(At("big")), size > off_t(limit.bytes) ? At("big") + refused : "1048576 bytes");
  }

  // As users meet it: a file past the most a flic can state, for the commands that read one
  // and for encode, whose inputs are also images.
  { std::ofstream(At("huge"), std::ios::binary | std::ios::trunc); }
  ASSERT_EQ(truncate(At("huge").c_str(), off_t(1) << 32), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", At("huge")}, {"encode", At("huge"), "-o", At("out.flc")}}) {
    auto run = Flicpack(args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "flicpack " + args[0] + ": " + At("huge") +
                           ": larger than 4294967295 bytes, the most a flic or a self-playing file can state, and "
                           "more than flicpack takes of an image; stopped reading there\n");
  }
}

// ---- GIF export of direct colour -------------------------------------------------------

std::array<double, 3> MeanError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::array<double, 3> e{};
  for (size_t i = 0; i < a.size(); ++i) e[i % 3] += std::abs(int(a[i]) - b[i]);
  for (double& v : e) v /= double(a.size() / 3);
  return e;
}

TEST_F(EncodeTest, GifExportOfTrueColourUsesAGoodPalette) {
  // A 24-bit gradient: far more colours than a GIF table holds.
  const uint16_t w = 160, h = 100;
  std::vector<uint8_t> rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rgb.insert(rgb.end(), {uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)), uint8_t(128 + x / 4)});
  Save(At("g.png"), flicrun::testing::WritePng(PngLayout{w, h, 3, rgb, {}}));
  ASSERT_EQ(Flicpack({"encode", At("g.png"), "--depth", "24", "-o", At("g.flc")}).code, 0);
  for (bool dither : {false, true}) {
    // Without --crop the GIF would hold more than the picture, whose 160x100 are smaller than the
    // screen it plays on. The size check below depends on it.
    std::vector<std::string> args = {"gif", At("g.flc"), "--crop", "-o", At("g.gif")};
    if (dither) args.push_back("--dither");
    auto r = Flicpack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    Composited gif = Composite(Load(At("g.gif")));
    ASSERT_GE(gif.pictures.size(), 1u);
    ASSERT_EQ(gif.pictures[0].size(), rgb.size());
    std::array<double, 3> error = MeanError(gif.pictures[0], rgb);
    // giflib's median cut on the same picture, the yardstick.
    std::vector<uint8_t> reds, greens, blues, indices(size_t(w) * h);
    // giflib takes the three channels as separate arrays, so the interleaved pixels are split up
    // first.
    for (size_t i = 0; i < rgb.size(); i += 3) reds.push_back(rgb[i]), greens.push_back(rgb[i + 1]), blues.push_back(rgb[i + 2]);
    GifColorType map[256];
    // Goes in as the largest number of colours allowed and may come back smaller, which is why its
    // address is passed.
    int size = 256;
    ASSERT_EQ(GifQuantizeBuffer(w, h, &size, reds.data(), greens.data(), blues.data(), indices.data(), map), GIF_OK);
    std::vector<uint8_t> cut;
    for (uint8_t i : indices) cut.insert(cut.end(), {map[i].Red, map[i].Green, map[i].Blue});
    std::array<double, 3> yardstick = MeanError(cut, rgb);
    double ours = error[0] + error[1] + error[2], theirs = yardstick[0] + yardstick[1] + yardstick[2];
    if (dither) {
      // Dithering gives up closeness of single pixels to get the average over an area right, and
      // this error is measured by the pixel. It may therefore be up to a fifth worse than the
      // yardstick, while the plain mapping has to be better by at least 30 percent.
      EXPECT_LT(ours, theirs * 1.2);
    } else {
      EXPECT_LT(ours, theirs * 0.7) << error[0] << " " << error[1] << " " << error[2] << " against "
                                    << yardstick[0] << " " << yardstick[1] << " " << yardstick[2];
    }
  }
}

}  // namespace
