// flicpack encode: GIF compositing, PNG and flic inputs, palettes, timing and the refusals,
// checked against what the player's own core shows for the files written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/encoding.h"
#include "encode/flic_writer.h"
#include "read/flic_input.h"
#include "read/gif_reader.h"
#include "read/inspect.h"
#include "read/png_reader.h"
#include "read/render.h"
#include "read/screen_probe.h"
#include "services/files.h"
#include "support/image_files.h"
#include "support/process.h"
#include "write/container.h"
#include "write/pictures.h"
#include "write/png_writer.h"

#include <gif_lib.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;
namespace enc = flicrun::encode;
using flicrun::testing::GifImage;
using flicrun::testing::GifLayout;
using flicrun::testing::PngLayout;

void Save(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              std::streamsize(bytes.size()));
}

std::vector<uint8_t> Load(const fs::path& path) {
  std::string s = flicrun::testing::ReadWholeFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// What the player shows, frame by frame, in the picture's rectangle.
struct Played {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint32_t> delays;
  bool stopped = false;
};

Played Play(const std::vector<uint8_t>& flic, uint32_t passes = 1, bool no_cache = false) {
  flicpack::Located at = flicpack::LocateAnimation(flic);
  flicpack::ScreenInfo s = flicpack::ProbeScreen(std::span(flic).subspan(at.offset, std::min<size_t>(at.size, 128)));
  flicpack::Rect rect{s.crop_x, s.crop_y, s.crop_width, s.crop_height};
  flicpack::RenderOptions options;
  options.passes = passes;
  options.no_cache = no_cache;
  options.want_delays = true;
  Played played;
  flicpack::RenderResult r = flicpack::Render(flic, options, [&](const flicrun::Picture& p, uint32_t, uint32_t delay) {
    played.pictures.push_back(flicpack::Crop(p, rect).rgb);
    played.delays.push_back(delay);
  });
  played.stopped = r.stopped;
  return played;
}

uint8_t Widen6(uint8_t v) { return uint8_t(v << 2 | v >> 4); }
uint8_t Widen5(uint32_t v) { return uint8_t(v << 3 | v >> 2); }
// What the screen shows of an 8-bit component: through the 6-bit DAC, or as 5 bits.
uint8_t At6(uint8_t v) { return Widen6(v >> 2); }
uint8_t At5(uint8_t v) { return Widen5((v * 31u + 127) / 255); }

std::vector<uint8_t> Shown(const std::vector<uint8_t>& rgb, uint16_t depth) {
  std::vector<uint8_t> out(rgb);
  if (depth == 8) for (uint8_t& v : out) v = At6(v);
  if (depth == 16) for (uint8_t& v : out) v = At5(v);
  return out;
}

// prefix + number + ".png" (built in steps: GCC 12 warns wrongly on "literal" + string).
std::string Numbered(const char* prefix, size_t n) {
  std::string name = prefix;
  name += std::to_string(n);
  name += ".png";
  return name;
}

class EncodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/encode-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }

  std::vector<uint8_t> Encode(const std::vector<std::string>& inputs, flicpack::EncodeOptions options = {}) {
    return flicpack::AnimationFromInputs(inputs, options, true);
  }

  flicrun::testing::ProcessOutcome Flicpack(const std::vector<std::string>& args) {
    return flicrun::testing::RunWithoutDisplay(FLICPACK_EXE, args, dir_);
  }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// The composited pictures of a GIF, as the reader hands them over.
struct Composited {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint32_t> delays;
  uint16_t width = 0, height = 0;
};
Composited Composite(const std::vector<uint8_t>& gif, uint32_t background = 0) {
  Composited c;
  flicpack::ReadGif(gif, "t.gif", background, {}, [&](const flicpack::InputPicture& p) {
    c.width = p.width;
    c.height = p.height;
    c.pictures.emplace_back(p.rgb.begin(), p.rgb.end());
    c.delays.push_back(p.delay_ms);
    return true;
  });
  return c;
}

// ---- GIF compositing -------------------------------------------------------------------

// Pictures written as one letter a pixel: k black, r red, g green, b blue, y yellow, and
// '.' the background colour.
const std::vector<uint8_t> kColours = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
constexpr uint32_t kBackground = 0x102030;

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

GifImage Img(uint16_t x, uint16_t y, uint16_t w, uint16_t h, std::vector<uint8_t> indices, int disposal = 0,
             int transparent = -1) {
  GifImage im;
  im.left = x, im.top = y, im.width = w, im.height = h;
  im.indices = std::move(indices);
  im.disposal = disposal;
  im.transparent = transparent;
  return im;
}

struct CompositeCase {
  const char* name;
  std::vector<GifImage> images;
  std::vector<std::string> expected;  // each picture of the 4x2 screen, row by row
};

TEST(GifCompositing, EachDisposalTransparencyAndPalette) {
  GifImage local = Img(0, 0, 2, 1, {0, 1});
  local.local_palette = {255, 255, 0, 0, 0, 255};  // yellow, blue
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
      {"what no image paints shows the background",
       {Img(1, 1, 1, 1, {1}, 0, -1), Img(0, 0, 4, 1, {0, 0, 0, 0}, 0, 0)},
       {".....r..", ".....r.."}},
      {"a local colour table serves its own image only",
       {local, Img(2, 0, 2, 1, {1, 3})},
       {"yb......", "ybrb...."}},
      {"an image past the screen's edge is clipped",
       {Img(3, 1, 2, 2, {2, 1, 1, 1})},
       {".......g"}},
      {"an image wholly off the screen paints and restores nothing",
       {Img(0, 0, 4, 2, std::vector<uint8_t>(8, 1)), Img(4, 0, 2, 2, {2, 2, 2, 2}, 3), Img(0, 2, 1, 1, {2}, 3),
        Img(1, 0, 1, 1, {3})},
       {"rrrrrrrr", "rrrrrrrr", "rrrrrrrr", "rbrrrrrr"}},
  };
  for (const CompositeCase& c : cases) {
    GifLayout layout{4, 2, kColours, c.images};
    Composited got = Composite(flicrun::testing::WriteGif(layout), kBackground);
    ASSERT_EQ(got.pictures.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(got.pictures[i], Pixels(c.expected[i])) << c.name << ", picture " << i;
  }
}

TEST(GifCompositing, InterlacedRowsLandInTheirPlaces) {
  // Ten rows, stored in the order of the four interlace passes; row y has colour y % 4.
  std::vector<uint32_t> order = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  GifImage im;
  im.width = 1, im.height = 10, im.interlace = true;
  for (uint32_t y : order) im.indices.push_back(uint8_t(y % 4));
  Composited got = Composite(flicrun::testing::WriteGif(GifLayout{1, 10, kColours, {im}}));
  ASSERT_EQ(got.pictures.size(), 1u);
  std::string want;
  for (int y = 0; y < 10; ++y) want += "krgb"[y % 4];
  EXPECT_EQ(got.pictures[0], Pixels(want));
}

TEST(GifCompositing, DelaysOfNoneAndOneHundredthShowAsATenth) {
  GifLayout layout{1, 1, kColours, {}};
  for (int cs : {0, 1, 2, 20, 655}) {
    GifImage im = Img(0, 0, 1, 1, {1});
    im.delay_cs = cs;
    layout.images.push_back(im);
  }
  layout.images.push_back(Img(0, 0, 1, 1, {1}));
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
      if (flicpack::LooksLikePng(bytes)) {
        flicpack::PngPicture p = flicpack::ReadPng(bytes, seed.name, 0, limits);
        EXPECT_EQ(p.rgb.size(), size_t(p.width) * p.height * 3);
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
  int i = 0;
  for (int cs : {20, 30, 50}) {
    GifImage im = Img(0, 0, 8, 4, std::vector<uint8_t>(32, uint8_t(++i)));
    im.delay_cs = cs;
    layout.images.push_back(im);
  }
  Save(At("d.gif"), flicrun::testing::WriteGif(layout));
  std::vector<uint8_t> flic = Encode({At("d.gif")});
  EXPECT_EQ(flicpack::LoadWord(flic.data() + 6), 10);   // frames
  EXPECT_EQ(flicpack::LoadWord(flic.data() + 16), 100);  // speed, ms

  Played played = Play(flic);
  ASSERT_EQ(played.pictures.size(), 11u);  // ten frames and the ring frame
  EXPECT_EQ(std::accumulate(played.delays.begin(), played.delays.end() - 1, 0u), 1000u);
  // How long each picture stays on the screen.
  std::vector<uint32_t> held;
  for (size_t f = 0; f < 10; ++f) {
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
  EXPECT_EQ(speed * frames, 655340u + 327670u);
  EXPECT_EQ(655340u % speed, 0u);
}

TEST_F(EncodeTest, OneDelayOverridesAndFliSpeedIsInSeventieths) {
  GifLayout layout{8, 4, kColours, {Img(0, 0, 8, 4, std::vector<uint8_t>(32, 1)), Img(0, 0, 8, 4, std::vector<uint8_t>(32, 2))}};
  layout.images[0].delay_cs = 20;
  layout.images[1].delay_cs = 50;
  Save(At("d.gif"), flicrun::testing::WriteGif(layout));
  flicpack::EncodeOptions options;
  options.delay_ms = 40;
  std::vector<uint8_t> flc = Encode({At("d.gif")}, options);
  EXPECT_EQ(flicpack::LoadWord(flc.data() + 6), 2);
  EXPECT_EQ(flicpack::LoadWord(flc.data() + 16), 40);
  options.fli = true;
  std::vector<uint8_t> fli = Encode({At("d.gif")}, options);
  EXPECT_EQ(flicpack::LoadWord(fli.data() + 4), 0xAF11);
  EXPECT_EQ(flicpack::LoadWord(fli.data() + 16), 3);  // 40 ms = 2.8 seventieths
}

// ---- Round trips through the player's core ---------------------------------------------

struct RoundTrip {
  const char* name;
  uint16_t width, height, depth;
  int colours;  // distinct colours in the pictures (at most 256 for depth 8)
  bool noise;   // pictures of scattered changes, frames too large for one buffer load
};

std::vector<std::vector<uint8_t>> Pictures(const RoundTrip& c, int count) {
  std::mt19937 random(c.width * 7 + c.depth);
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<uint8_t> table(size_t(c.colours) * 3);
  for (uint8_t& v : table) v = uint8_t(random());
  std::vector<uint8_t> rgb(size_t(c.width) * c.height * 3);
  for (size_t p = 0; p < rgb.size() / 3; ++p) std::copy_n(&table[(p % c.colours) * 3], 3, &rgb[p * 3]);
  for (int f = 0; f < count; ++f) {
    // A moving box and, for noise, scattered pixels of any colour.
    for (int y = 0; y < c.height / 4; ++y)
      for (int x = 0; x < c.width / 4; ++x)
        std::copy_n(&table[size_t((f + 1) % c.colours) * 3], 3,
                    &rgb[(size_t(y + f * 3 % (c.height / 2)) * c.width + x + f * 5 % (c.width / 2)) * 3]);
    if (c.noise)
      for (int k = 0; k < c.width * c.height / 8; ++k)
        std::copy_n(&table[size_t(random() % c.colours) * 3], 3, &rgb[size_t(random() % (size_t(c.width) * c.height)) * 3]);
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
  flicpack::EncodeOptions options;
  options.depth = c.depth;
  std::vector<uint8_t> flic = Encode(paths, options);
  EXPECT_EQ(flicpack::LoadWord(flic.data() + 12), c.depth);
  // Two passes, from the replay cache and from the file: the second pass starts at the
  // second frame, after the ring frame.
  for (bool no_cache : {false, true}) {
    Played played = Play(flic, 2, no_cache);
    ASSERT_EQ(played.pictures.size(), 5u + 4);
    EXPECT_FALSE(played.stopped);
    for (size_t f = 0; f < played.pictures.size(); ++f) {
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
        rgb.push_back(uint8_t(x * 255 / (w - 1)));
        rgb.push_back(uint8_t(y * 255 / (h - 1)));
        rgb.push_back(uint8_t(f * 100));
      }
    pictures.push_back(rgb);
    paths.push_back(At(Numbered("q", f)));
    Save(paths.back(), flicrun::testing::WritePng(PngLayout{w, h, 3, rgb, {}}));
  }
  for (bool dither : {false, true}) {
    flicpack::EncodeOptions options;
    options.dither = dither;
    Played played = Play(Encode(paths, options));
    ASSERT_EQ(played.pictures.size(), 4u);
    for (int f = 0; f < 3; ++f) {
      double error = 0;
      for (size_t i = 0; i < pictures[f].size(); ++i) error += std::abs(int(played.pictures[f][i]) - pictures[f][i]);
      // A palette made from one frame alone, or a frame mapped to the wrong one, is off by
      // tens in blue.
      EXPECT_LT(error / double(pictures[f].size()), 8.0) << "frame " << f << (dither ? " dithered" : "");
    }
  }
}

TEST_F(EncodeTest, AFolderIsTakenInNaturalOrder) {
  fs::create_directory(At("frames"));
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
    EXPECT_TRUE(flicpack::NaturalLess(a, b)) << a << " < " << b;
    EXPECT_FALSE(flicpack::NaturalLess(b, a)) << b << " < " << a;
  }
}

TEST_F(EncodeTest, PngKindsAndAlphaOverTheBackground) {
  // Grey, palette and RGBA pictures of one size in one animation.
  Save(At("1.png"), flicrun::testing::WritePng(PngLayout{2, 1, 1, {0, 255}, {}}));
  Save(At("2.png"), flicrun::testing::WritePng(PngLayout{2, 1, 1, {1, 0}, {255, 0, 0, 0, 0, 255}}));
  Save(At("3.png"), flicrun::testing::WritePng(PngLayout{2, 1, 4, {0, 255, 0, 255, 0, 255, 0, 0}, {}}));
  flicpack::EncodeOptions options;
  options.background = 0xFF00FF;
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
  flicpack::EncodeOptions options;
  options.background = kBackground;
  Composited want = Composite(Load(At("g.gif")), kBackground);
  Played played = Play(Encode({At("g.gif")}, options));
  ASSERT_EQ(played.pictures.size(), want.pictures.size() + 1);
  for (size_t f = 0; f < want.pictures.size(); ++f)
    EXPECT_EQ(played.pictures[f], Shown(want.pictures[f], 8)) << "frame " << f;
}

TEST_F(EncodeTest, AFixedPaletteIsKeptAsItIs) {
  std::vector<uint8_t> pal(768);
  for (int i = 0; i < 256; ++i) pal[i * 3] = uint8_t(i), pal[i * 3 + 1] = uint8_t(255 - i), pal[i * 3 + 2] = uint8_t(i / 2 * 2);
  Save(At("game.pal"), pal);
  std::vector<uint8_t> rgb = {10, 245, 10, 200, 55, 200, 0, 0, 0};  // near 10, 200, and nothing close
  Save(At("a.png"), flicrun::testing::WritePng(PngLayout{3, 1, 3, rgb, {}}));
  for (bool dither : {false, true}) {
    flicpack::EncodeOptions options;
    options.palette_file = At("game.pal");
    options.dither = dither;
    std::vector<uint8_t> flic = Encode({At("a.png")}, options);
    std::vector<uint8_t> indices, palette;
    flicpack::ReadFlic(flic, "a.flc", {}, [&](const flicpack::InputPicture& p) {
      indices.assign(p.indices.begin(), p.indices.end());
      palette.assign(p.palette.begin(), p.palette.end());
      return true;
    });
    ASSERT_EQ(palette.size(), 768u);
    for (int i = 0; i < 768; ++i) ASSERT_EQ(palette[i], At6(pal[i])) << "colour " << i / 3;
    EXPECT_EQ(indices[0], 10);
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
    for (size_t i = 0; i < px.size(); ++i) px[i] = (i * 5 + f * 9) % 7 < 3;
    bits.pictures.push_back(enc::PackOneBit(px, 64, 30));
  }
  std::vector<std::pair<std::string, std::vector<uint8_t>>> flics = {
      {"cycle.flc", CyclingFlc()}, {"onebit.flc", enc::Write(enc::AnimationFromPictures(bits))}, {"vesa.flc", CyclingFlc(400, 300)}, {"hi.flc", enc::Write(enc::AnimationFromPictures(hi))}};
  for (const char* sample : {"2422.flc", "hopper.fli"}) {
    fs::path path = fs::path(FLICRUN_SAMPLES) / sample;
    if (fs::exists(path)) flics.push_back({sample, Load(path)});
  }
  for (const auto& [name, original] : flics) {
    Save(At(name), original);
    std::vector<uint8_t> again = Encode({At(name)});
    Played before = Play(original), after = Play(again);
    EXPECT_FALSE(after.stopped) << name;
    EXPECT_EQ(flicpack::LoadWord(again.data() + 16), flicpack::LoadWord(original.data() + 16)) << name;
    uint16_t depth = flicpack::LoadWord(original.data() + 12);
    EXPECT_EQ(flicpack::LoadWord(again.data() + 12), depth == 1 ? 8 : depth) << name;
    // The ring frame of the original aside (hopper.fli has none), every picture is the same.
    size_t n = before.pictures.size() - (before.stopped ? 0 : 1);
    ASSERT_GE(after.pictures.size(), n) << name;
    for (size_t f = 0; f < n; ++f) EXPECT_EQ(after.pictures[f], before.pictures[f]) << name << ", frame " << f;
    if (fs::exists(fs::path(FLICRUN_SAMPLES) / name)) {
      // A shared sample, made by another tool: no more bytes, but for the ring frame an
      // original without one lacks.
      flicpack::Analysis a = flicpack::Analyse(original), b = flicpack::Analyse(again);
      size_t allowance = a.ring_frame || b.frames.empty() ? 0 : size_t(b.frames.back().size);
      EXPECT_LE(again.size(), original.size() + allowance) << name;
    }
  }
}

TEST_F(EncodeTest, ADamagedFlicKeepsWhatWasShownAndPlaysThrough) {
  std::vector<uint8_t> flic = CyclingFlc();
  // Frame 4's magic spoiled: the player stops there after three frames.
  size_t at = 128;
  for (int f = 0; f < 3; ++f) at += flicpack::LoadLong(flic.data() + at);
  flic[at + 4] = 0x34;
  Save(At("bad.flc"), flic);
  auto r = Flicpack({"encode", At("bad.flc"), "-o", At("good.flc")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("bad.flc: the player stops after 3 frames"), std::string::npos) << r.err;
  Played before = Play(flic), after = Play(Load(At("good.flc")));
  EXPECT_TRUE(before.stopped);
  EXPECT_FALSE(after.stopped);
  ASSERT_EQ(after.pictures.size(), 4u);
  for (size_t f = 0; f < 3; ++f) EXPECT_EQ(after.pictures[f], before.pictures[f]);
}

TEST_F(EncodeTest, EveryDamagedSampleEndsCleanly) {
  fs::path bad = fs::path(FLICRUN_SAMPLES) / "bad";
  if (!fs::exists(bad)) GTEST_SKIP() << "no samples";
  for (const auto& e : fs::directory_iterator(bad)) {
    auto r = Flicpack({"encode", e.path().string(), "-o", At("out.flc")});
    ASSERT_TRUE(r.code == 0 || r.code == 1) << e.path() << ": " << r.code;
    if (r.code == 0) {
      EXPECT_FALSE(Play(Load(At("out.flc"))).stopped) << e.path();
    } else {
      EXPECT_NE(r.err.find(e.path().filename().string()), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(At("out.flc"))) << e.path();
    }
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
  Played played = Play(made);
  ASSERT_EQ(played.pictures.size(), 3u);
  EXPECT_EQ(played.pictures[1], Shown(Composite(Load(At("a.gif"))).pictures[1], 8));
  auto run = flicrun::testing::RunWithoutDisplay(At("a"), {"/L1", "/S0"}, dir_, 20);
  EXPECT_EQ(run.code, 0);
#endif
  // A single flic stays attached byte for byte.
  Save(At("c.flc"), CyclingFlc());
#ifdef FLICRUN_EXE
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
      {{At("text.gif")}, "text.gif: not a GIF, PNG or FLI/FLC file"},
      {{At("missing.gif")}, "missing.gif: No such file"},
      {{At("cut.gif")}, "cut.gif: frame 1: "},
      {{At("cut.png")}, "cut.png: damaged PNG"},
      {{At("a.png"), At("b.png")}, "b.png: 5x4, but the pictures before it are 4x4"},
      {{At("wide.png")}, "wide.png: 1100x2 is larger than the player shows at depth 8 (at most 1024x768)"},
      {{At("hi.png"), "--depth", "24"}, "hi.png: 700x500 is larger than the player shows at depth 24 (at most 640x480); scale it with --fit 640x480"},
      {{At("bomb.gif")}, "bomb.gif: its screen of 65535x65535 pixels is larger than"},
      {{At("bomb.gif"), "--force"}, "bomb.gif: its screen of 65535x65535 pixels is larger than flicpack takes"},
      {{At("bomb.png"), "--fit", "100x100"}, "bomb.png: its picture of 60000x60000 pixels is larger than flicpack takes"},
      {{At("long.gif")}, "long.gif: its delays need 196607 frames of 10 ms"},
      {{At("empty")}, "empty: no PNG files in this folder"},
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
  auto r = Flicpack({"encode", At("wide.png"), "--fit", "550x550", "-o", At("fit.flc")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<uint8_t> fit = Load(At("fit.flc"));
  EXPECT_EQ(flicpack::LoadWord(fit.data() + 8), 550);
  EXPECT_EQ(flicpack::LoadWord(fit.data() + 10), 1);
  Played played = Play(fit);
  ASSERT_EQ(played.pictures.size(), 2u);
  EXPECT_EQ(played.pictures[0][0], At6(200));
  r = Flicpack({"encode", At("wide.png"), "--force", "-o", At("forced.flc")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(flicpack::LoadWord(Load(At("forced.flc")).data() + 8), 1100);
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
    for (size_t i = 0; i < rgb.size(); i += 3) reds.push_back(rgb[i]), greens.push_back(rgb[i + 1]), blues.push_back(rgb[i + 2]);
    GifColorType map[256];
    int size = 256;
    ASSERT_EQ(GifQuantizeBuffer(w, h, &size, reds.data(), greens.data(), blues.data(), indices.data(), map), GIF_OK);
    std::vector<uint8_t> cut;
    for (uint8_t i : indices) cut.insert(cut.end(), {map[i].Red, map[i].Green, map[i].Blue});
    std::array<double, 3> yardstick = MeanError(cut, rgb);
    double ours = error[0] + error[1] + error[2], theirs = yardstick[0] + yardstick[1] + yardstick[2];
    if (dither) {
      EXPECT_LT(ours, theirs * 1.2);
    } else {
      EXPECT_LT(ours, theirs * 0.7) << error[0] << " " << error[1] << " " << error[2] << " against "
                                    << yardstick[0] << " " << yardstick[1] << " " << yardstick[2];
    }
  }
}

}  // namespace
