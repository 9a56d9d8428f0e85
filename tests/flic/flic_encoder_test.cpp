// The encoder's files played by the player's own core: every frame it shows, on every
// screen kind, on both ways of reading frames (the replay cache and /NOXMS) and over
// several passes, is the picture that was put in. Beside that, what the files hold: only
// chunk types the screen takes, in the published layout, and never more bytes than the
// fixed choice of the flic writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "flic/encoder.h"
#include "flic/raw_chunks.h"
#include "flic/frame_coder.h"
#include "expected_screen.h"
#include "startup/entry.h"
#include "support/test_platform.h"

namespace flicrun::encode {
namespace {

constexpr int kPasses = 3;

struct Clip {
  uint16_t width = 0, height = 0, depth = 8;
  bool fli = false;
  uint8_t only_mode_bits = 0;  // a card with only this 640 x 480 direct-colour mode
  std::vector<Bytes> pictures;
  std::vector<Palette> palettes;  // one per picture (depth 8)
};

uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Long(const Bytes& b, size_t at) { return Word(b, at) | uint32_t{Word(b, at + 2)} << 16; }

Bytes Encode(const Clip& c) {
  FlicEncoder encoder({.fli = c.fli, .width = c.width, .height = c.height, .depth = c.depth,
                       .delay_ms = 50});
  for (size_t i = 0; i < c.pictures.size(); ++i)
    encoder.Add(c.pictures[i], c.depth == 8 ? c.palettes[i] : Palette{});
  return encoder.Finish();
}

// The chunk types the player's screen for this clip takes (and other players expect).
std::set<uint16_t> AllowedTypes(const Clip& c) {
  if (c.depth != 8) return {kDirectByteRun, kDirectWordDelta};
  std::set<uint16_t> types{c.fli ? kPalette64 : kPalette256, kByteRun, kLiteral};
  if (c.width <= 320 && c.height <= 200) types.insert(kLineDelta);
  if (!c.fli) types.insert(kWordDelta);
  return types;
}

// The header's fields and the frames and chunks as the published layout has them.
void CheckLayout(const Clip& c, const Bytes& file) {
  ASSERT_GE(file.size(), 128u);
  EXPECT_EQ(Long(file, 0), file.size());
  EXPECT_EQ(Word(file, 4), c.fli ? kFliMagic : kFlcMagic);
  EXPECT_EQ(Word(file, 6), c.pictures.size());
  EXPECT_EQ(Word(file, 8), c.width);
  EXPECT_EQ(Word(file, 10), c.height);
  EXPECT_EQ(Word(file, 12), c.depth);
  const std::set<uint16_t> allowed = AllowedTypes(c);
  size_t at = 128;
  for (size_t frame = 0; frame <= c.pictures.size(); ++frame) {
    if (!c.fli && frame == 0) {
      EXPECT_EQ(Long(file, 80), at);
    }
    if (!c.fli && frame == 1) {
      EXPECT_EQ(Long(file, 84), at);
    }
    ASSERT_LE(at + 16, file.size()) << "frame " << frame;
    const uint32_t size = Long(file, at);
    ASSERT_EQ(Word(file, at + 4), kFrameMagic);
    const uint16_t chunks = Word(file, at + 6);
    size_t chunk = at + 16;
    for (uint16_t k = 0; k < chunks; ++k) {
      const uint32_t chunk_size = Long(file, chunk);
      const uint16_t type = Word(file, chunk + 4);
      EXPECT_TRUE(allowed.count(type)) << "type " << type << " in frame " << frame;
      if (type == kWordDelta || type == kDirectWordDelta) {
        // Line words: skips of at most 1000 lines, packet counts that other players take
        // as counts.
        const int lines = static_cast<int16_t>(Word(file, chunk + 6));
        size_t p = chunk + 8;
        const size_t unit = type == kWordDelta ? 2 : c.depth == 24 ? 3 : 2;
        for (int line = 0; line < lines;) {
          const int16_t w = static_cast<int16_t>(Word(file, p));
          p += 2;
          if (w < 0) {
            EXPECT_GE(w, -1000) << "frame " << frame;
            continue;
          }
          EXPECT_LT(w, 0x4000);
          for (int i = 0; i < w; ++i) {
            const int8_t n = static_cast<int8_t>(file[p + 1]);
            p += 2 + (n < 0 ? unit : unit * n);
          }
          ++line;
        }
        EXPECT_EQ(p, chunk + chunk_size) << "frame " << frame;
      }
      chunk += chunk_size;
    }
    EXPECT_EQ(chunk, at + size) << "frame " << frame;
    at += size;
  }
  EXPECT_EQ(at, file.size());
}

VideoCard CardFor(const Clip& c) {
  VideoCard card = VideoCard::Standard();
  if (c.only_mode_bits) card.modes = {VesaModeEntry{0x120, c.only_mode_bits, 640, 480, 16, 0}};
  return card;
}

// Plays the file for kPasses passes and checks every frame shown.
void ShowsEveryPicture(const Clip& c, const Bytes& file, bool no_cache) {
  SCOPED_TRACE(no_cache ? "/NOXMS" : "replay cache");
  testing::TestPlatform platform(CardFor(c));
  platform.Attach(file);
  platform.console.capture = true;
  std::vector<std::string> args{"/L" + std::to_string(kPasses)};
  if (no_cache) args.push_back("/NOXMS");
  ASSERT_EQ(platform.RunPlayer(args), 0);
  ASSERT_EQ(platform.console.output, "");
  const size_t n = c.pictures.size();
  const auto& frames = platform.console.frames;
  ASSERT_EQ(frames.size(), n + 1 + (kPasses - 1) * n);
  std::vector<Bytes> wanted(n);  // each picture's screen, made once
  for (size_t k = 0; k < frames.size(); ++k) {
    const size_t played = k <= n ? k : (k - n - 1) % n + 1;  // later passes start at frame 1
    const size_t index = played % n;
    const Palette* palette = c.depth == 8 ? &c.palettes[index] : nullptr;
    Bytes& want = wanted[index];
    if (want.empty()) want = ExpectedScreen(c, c.pictures[index], palette, frames[k].width, frames[k].height);
    const Bytes& got = frames[k].rgb;
    if (got.size() == want.size() && std::memcmp(got.data(), want.data(), got.size()) == 0) continue;
    ASSERT_EQ(FirstDifference(got, want, frames[k].width), "")
        << "frame " << k << " (picture " << index << ")";
  }
}

// What the flic writer's fixed choice makes of the same pictures.
size_t FixedChoiceSize(const Clip& c) {
  PictureSequence s{.width = c.width, .height = c.height, .depth = c.depth, .fli = c.fli};
  s.pictures = c.pictures;
  if (c.depth == 8) s.palettes = c.palettes;
  return Write(AnimationFromPictures(s)).size();
}

// compare_fixed: false where the fixed choice writes a word that ends right of the picture
// (on the player's background, but in other players into the next line), which this encoder
// never does.
void RoundTrip(const Clip& c, bool compare_fixed = true) {
  Bytes file = Encode(c);
  CheckLayout(c, file);
  ShowsEveryPicture(c, file, false);
  ShowsEveryPicture(c, file, true);
  if (compare_fixed) {
    EXPECT_LE(file.size(), FixedChoiceSize(c));
  }
}

size_t PixelSize(const Clip& c) { return c.depth == 24 ? 3 : c.depth == 16 ? 2 : 1; }

// Pictures of noise, solid boxes and flat stretches, each later one a few boxes and
// scattered pixels away from the one before; now and then a picture repeated and a
// palette changed.
Clip RandomClip(uint16_t w, uint16_t h, uint16_t depth, bool fli, uint32_t seed, int count,
                uint8_t only_mode_bits = 0) {
  std::mt19937 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Clip c{w, h, depth, fli, only_mode_bits};
  const size_t p = PixelSize(c);
  const size_t row = size_t{w} * p;
  Bytes picture(row * h);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uniform(0, 3) ? uint8_t(i / 97) : uint8_t(rng());
  Palette palette;
  for (auto& v : palette) v = uint8_t(rng());
  auto box = [&](bool noise) {
    int x0 = uniform(0, w - 1), x1 = uniform(x0, std::min<int>(w - 1, x0 + uniform(0, 300)));
    int y0 = uniform(0, h - 1), y1 = uniform(y0, h - 1);
    uint8_t colour[3] = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x)
        for (size_t k = 0; k < p; ++k) picture[y * row + x * p + k] = noise ? uint8_t(rng()) : colour[k];
  };
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      switch (uniform(0, 5)) {
        case 0:
          break;  // the same picture again
        case 1:
          for (int k = 0; k < 12; ++k) palette[uniform(0, 767)] = uint8_t(rng());
          break;
        default:
          for (int k = uniform(1, 4); k > 0; --k) box(uniform(0, 2) == 0);
          for (int k = uniform(0, 2 * h); k > 0; --k) picture[uniform(0, int(picture.size()) - 1)] ^= 0x21;
          break;
      }
    }
    c.pictures.push_back(picture);
    c.palettes.push_back(palette);
  }
  return c;
}

struct Screen {
  const char* name;
  uint16_t width, height, depth;
  bool fli = false;
  uint8_t only_mode_bits = 0;
};

class EncoderRoundTrip : public ::testing::TestWithParam<Screen> {};

TEST_P(EncoderRoundTrip, PlayerShowsEveryPicture) {
  const Screen& s = GetParam();
  // Two seeds where the screen is small, one where it is large.
  const uint32_t seeds = size_t{s.width} * s.height <= 320 * 200 ? 2 : 1;
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RoundTrip(RandomClip(s.width, s.height, s.depth, s.fli, seed, 6, s.only_mode_bits));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, EncoderRoundTrip,
    ::testing::Values(Screen{"flc_320x200", 320, 200, 8}, Screen{"flc_odd_37x23", 37, 23, 8},
                      Screen{"flc_319x199", 319, 199, 8}, Screen{"fli_320x200", 320, 200, 8, true},
                      Screen{"fli_odd_61x7", 61, 7, 8, true},
                      Screen{"vesa_8bit_321x90", 321, 90, 8},
                      Screen{"vesa_8bit_640x480", 640, 480, 8},
                      Screen{"vesa_8bit_1023x767", 1023, 767, 8},
                      Screen{"hicolour_641x77", 641, 77, 16}, Screen{"hicolour_33x17", 33, 17, 16},
                      Screen{"hicolour_5_6_5_card_333x222", 333, 222, 16, false, 16},
                      Screen{"truecolour_33x17", 33, 17, 24},
                      Screen{"truecolour_640x480", 640, 480, 24},
                      Screen{"truecolour_in_32_bits_401x301", 401, 301, 24, false, 32}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- hard cases for the packing ----------------------------------------------------------

// A clip of `count` pictures of one palette that `change(picture, i)` turns from each one
// into the next, starting from `first`.
Clip Sequence(uint16_t w, uint16_t h, uint16_t depth, bool fli, Bytes first, int count,
              const std::function<void(Bytes&, int)>& change) {
  Clip c{w, h, depth, fli};
  Palette palette;
  for (int i = 0; i < 768; ++i) palette[i] = uint8_t(i * 7 + 3);
  Bytes picture = std::move(first);
  for (int i = 0; i < count; ++i) {
    if (i > 0) change(picture, i);
    c.pictures.push_back(picture);
    c.palettes.push_back(palette);
  }
  return c;
}

Bytes Flat(uint16_t w, uint16_t h, size_t pixel_size, uint8_t value) {
  return Bytes(size_t{w} * h * pixel_size, value);
}

struct HardCase {
  const char* name;
  std::function<Clip()> make;
  bool compare_fixed = true;
};

const HardCase kHardCases[] = {
    {"only the last pixel of odd lines changes (320x200 screen)",
     [] { return Sequence(319, 5, 8, false, Flat(319, 5, 1, 4), 4, [](Bytes& p, int i) {
            for (int y = 0; y < 5; ++y) p[y * 319 + 318] = uint8_t(i * 3 + y);
          }); }},
    {"only the last pixel of odd lines changes (VESA)",
     [] { return Sequence(641, 3, 8, false, Flat(641, 3, 1, 4), 4, [](Bytes& p, int i) {
            for (int y = 0; y < 3; ++y) p[y * 641 + 640] = uint8_t(i * 3 + y);
          }); }},
    {"only the first and the last pixel change, in true colour",
     [] { return Sequence(641 / 2, 3, 24, false, Flat(320, 3, 3, 9), 4, [](Bytes& p, int i) {
            for (int y = 0; y < 3; ++y) {
              p[y * 960 + 959] = uint8_t(i);
              p[y * 960] = uint8_t(i + 1);
            }
          }); }},
    {"a picture one pixel wide on the VESA screen",
     [] { return Sequence(1, 300, 8, false, Flat(1, 300, 1, 0), 4, [](Bytes& p, int i) {
            p[(i * 37) % 300] ^= 0x11;
          }); },
     false},
    {"a picture one pixel wide in hi-colour",
     [] { return Sequence(1, 30, 16, false, Flat(1, 30, 2, 0), 4, [](Bytes& p, int i) {
            p[(i * 7) % 60] ^= 0x11;
          }); }},
    {"runs past the count limits and skips past 255",
     [] { return Sequence(640, 4, 8, false, Flat(640, 4, 1, 1), 5, [](Bytes& p, int i) {
            for (int x = 0; x < 300; ++x) p[x] = uint8_t(i);          // a 300-pixel fill
            p[640 + 2] = p[640 + 600] = uint8_t(i);                   // a gap of 597
            for (int x = 0; x < 640; ++x) p[3 * 640 + x] = uint8_t(x % 131 == 0 ? i : i + 1);
          }); }},
    {"skips past 255 on the 320x200 screen, by line delta",
     [] { return Sequence(320, 2, 8, true, Flat(320, 2, 1, 1), 4, [](Bytes& p, int i) {
            p[0] = p[299] = p[319] = uint8_t(i);
            for (int x = 10; x < 280; ++x) p[320 + x] = uint8_t(i);  // a 270-pixel fill
          }); }},
    {"pairs of equal pixels across a wide line (more than 255 byte-run packets)",
     [] {
       Bytes pairs(1024 * 2);
       for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = uint8_t(i / 2);
       return Sequence(1024, 2, 8, false, pairs, 3, [](Bytes& p, int) {
         for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(p[i] + 1);
       });
     }},
    {"pairs of equal direct-colour pixels across a line",
     [] {
       Bytes pairs(800 * 2 * 2);
       for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = uint8_t(i / 4);
       return Sequence(800, 2, 16, false, pairs, 3, [](Bytes& p, int) {
         for (size_t i = 0; i < p.size(); i += 2) p[i] = uint8_t(p[i] + 1);
       });
     }},
    // Copies of 128 units or more, where nothing repeats: a count byte holds at most 127
    // of them (128 would read as -128, a fill), so they must be split. Every pixel changes
    // in each picture and no two neighbours are alike.
    {"a line of 128 and more changed words that do not repeat (VESA word delta)",
     [] { return Sequence(640, 3, 8, false, Flat(640, 3, 1, 0), 4, [](Bytes& p, int i) {
            for (int x = 0; x < 256; ++x) p[2 + x] = uint8_t(x + i);                 // 128 words
            for (int x = 0; x < 300; ++x) p[2 * 640 + 6 + x] = uint8_t(x * 3 + i);  // 150 words
          }); }},
    {"a line of 128 and more changed pixels that do not repeat (FLI line delta)",
     [] { return Sequence(320, 2, 8, true, Flat(320, 2, 1, 0), 4, [](Bytes& p, int i) {
            for (int x = 0; x < 128; ++x) p[1 + x] = uint8_t(x + i);
            for (int x = 0; x < 300; ++x) p[320 + 10 + x] = uint8_t(x * 3 + i);
          }); }},
    {"a line of 128 and more changed words on the 320x200 screen (FLC)",
     [] { return Sequence(320, 2, 8, false, Flat(320, 2, 1, 0), 4, [](Bytes& p, int i) {
            for (int x = 0; x < 256; ++x) p[4 + x] = uint8_t(x + i);
          }); }},
    {"a line of 128 and more changed direct-colour pixels that do not repeat",
     [] { return Sequence(640, 2, 16, false, Flat(640, 2, 2, 0), 4, [](Bytes& p, int i) {
            for (int x = 0; x < 128; ++x) p[2 * (3 + x)] = uint8_t(x + i);
            for (int x = 0; x < 300; ++x) p[2 * (640 + 9 + x)] = uint8_t(x * 3 + i);
          }); }},
    {"identical pictures",
     [] { return Sequence(320, 200, 8, false, Flat(320, 200, 1, 5), 4, [](Bytes&, int) {}); }},
    {"palette-only changes, some below the DAC's 6 bits",
     [] {
       Clip c = Sequence(100, 50, 8, false, Flat(100, 50, 1, 5), 5, [](Bytes&, int) {});
       for (int i = 1; i < 5; ++i) {
         c.palettes[i] = c.palettes[i - 1];
         c.palettes[i][15] ^= 0x03;                    // shows the same
         if (i % 2) c.palettes[i][3 * i + 1] ^= 0x40;  // shows otherwise
       }
       return c;
     }},
    {"odd widths of random lines", [] { return RandomClip(7, 9, 8, false, 5, 8); }},
    {"odd widths of random lines in FLI", [] { return RandomClip(3, 200, 8, true, 6, 8); }},
};

class EncoderHardCases : public ::testing::TestWithParam<size_t> {};

TEST_P(EncoderHardCases, PlayerShowsEveryPicture) {
  const HardCase& h = kHardCases[GetParam()];
  SCOPED_TRACE(h.name);
  RoundTrip(h.make(), h.compare_fixed);
}

INSTANTIATE_TEST_SUITE_P(Table, EncoderHardCases,
                         ::testing::Range(size_t{0}, std::size(kHardCases)));

// Frames whose picture and shown palette do not change are frame headers alone; a change
// below the DAC's 6 bits shows nothing and costs nothing.
TEST(EncoderFrames, UnchangedFramesAreHeadersAlone) {
  Clip c = Sequence(64, 8, 8, false, Flat(64, 8, 1, 3), 3, [](Bytes&, int) {});
  c.palettes[1][7] ^= 0x02;
  c.palettes[2] = c.palettes[0];
  Bytes file = Encode(c);
  size_t at = Long(file, 84);
  for (int frame = 1; frame <= 3; ++frame) {  // the two pictures and the ring frame
    EXPECT_EQ(Long(file, at), 16u) << "frame " << frame;
    EXPECT_EQ(Word(file, at + 6), 0u);
    at += Long(file, at);
  }
  EXPECT_EQ(at, file.size());
}

// The first palette holds only what differs from the black table the player starts with,
// and a later one only the colours that changed.
TEST(EncoderFrames, PalettesHoldOnlyChangedColours) {
  Clip c = Sequence(16, 2, 8, false, Flat(16, 2, 1, 1), 2, [](Bytes& p, int) { p[0] = 2; });
  c.palettes[0].fill(0);
  c.palettes[0][3] = 0x80;  // colour 1
  c.palettes[1] = c.palettes[0];
  c.palettes[1][6 * 3 + 2] = 0xFC;  // colour 6
  Bytes file = Encode(c);
  // Frame 1: the whole table, so that a player starting from other colours shows it too.
  EXPECT_EQ(Word(file, 128 + 16 + 4), kPalette256);
  EXPECT_EQ(Long(file, 128 + 16), 6u + 2 + 2 + 768);
  const size_t second = Long(file, 84);
  EXPECT_EQ(Word(file, second + 16 + 4), kPalette256);
  EXPECT_EQ(Long(file, second + 16), 6u + 2 + 2 + 3);
  EXPECT_EQ(file[second + 16 + 8], 6);  // skip to colour 6
  RoundTrip(c);
}

// ---- the shared samples, decoded by the player and encoded again -------------------------

// The console that keeps, at every keyboard poll, the 8-bit picture the 320 x 200 screen
// holds and the colours the DAC shows it in.
class IndexCapture : public testing::ScriptConsole {
 public:
  using ScriptConsole::ScriptConsole;
  PcDisplay* display = nullptr;
  uint16_t width = 0, height = 0;
  std::vector<Bytes> pictures;
  std::vector<Palette> palettes;
  bool KeyPressed() override {
    const uint32_t before = polls;
    bool pressed = ScriptConsole::KeyPressed();
    if (polls != before && display->Width() == 320 && display->Height() == 200) {
      const int top = height < 200 ? 100 - height / 2 : 0;
      Bytes picture(size_t{width} * height);
      for (int y = 0; y < height; ++y)
        std::memcpy(&picture[static_cast<size_t>(y) * width], &display->Vram()[(top + y) * 320], width);
      Palette palette;
      for (int i = 0; i < 768; ++i) palette[i] = Widen6(display->Dac()[i]);
      pictures.push_back(std::move(picture));
      palettes.push_back(palette);
    }
    return pressed;
  }
};

struct Decoded {
  std::vector<Bytes> pictures;
  std::vector<Palette> palettes;
};

// One pass of a flic as the player shows it, on the 320 x 200 screen.
Decoded DecodeOnePass(const Bytes& flic) {
  testing::MemoryDos dos;
  PcDisplay display;
  HeapArrays arrays;
  IndexCapture console(dos, display);
  console.display = &display;
  console.width = Word(flic, 8);
  console.height = Word(flic, 10);
  Platform platform{dos, console, display, arrays, {}};
  dos.file = testing::SelfPlayingFile(Bytes(1000, 0x90), flic);
  dos.args = {"/L1"};
  RunProgram(platform);
  // One pass shows the ring frame as well: the first picture again.
  if (console.pictures.size() > 1 && Word(flic, 6) + 1u == console.pictures.size()) {
    console.pictures.pop_back();
    console.palettes.pop_back();
  }
  return {console.pictures, console.palettes};
}

TEST(EncoderSamples, ReencodedSamplesShowTheSamePicturesInNoMoreBytes) {
  namespace fs = std::filesystem;
  const fs::path root = FLICRUN_SAMPLES;
  if (!fs::exists(root)) GTEST_SKIP() << "no samples at " << root;
  int encoded = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".flc" && ext != ".fli" && ext != ".bin")) continue;
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes flic((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (flic.size() < 128 || Word(flic, 12) != 8 || Word(flic, 8) > 320 || Word(flic, 10) > 200)
      continue;  // not a picture the 320 x 200 screen shows
    Decoded d = DecodeOnePass(flic);
    if (d.pictures.empty()) continue;
    Clip c{Word(flic, 8), Word(flic, 10), 8, Word(flic, 4) == kFliMagic};
    c.pictures = d.pictures;
    c.palettes = d.palettes;
    Bytes file = Encode(c);
    CheckLayout(c, file);
    ShowsEveryPicture(c, file, false);
    ShowsEveryPicture(c, file, true);
    // Frames the original holds: a file without its ring frame is measured against ours
    // without our ring frame.
    size_t at = Word(flic, 4) == kFliMagic ? 128 : Long(flic, 80);
    size_t frames = 0;
    while (at + 16 <= flic.size() && Long(flic, at) >= 16 && at + Long(flic, at) <= flic.size()) {
      at += Long(flic, at);
      ++frames;
    }
    size_t ours = file.size();
    if (frames <= Word(flic, 6)) {
      size_t ring = Long(file, 84);
      for (size_t k = 1; k < c.pictures.size(); ++k) ring += Long(file, ring);
      ours -= file.size() - ring;
    }
    EXPECT_LE(ours, flic.size());
    std::printf("%s: %zu pictures, %zu bytes, re-encoded %zu (%zu without a ring frame)\n",
                entry.path().filename().c_str(), c.pictures.size(), flic.size(), file.size(), ours);
    ++encoded;
  }
  EXPECT_GE(encoded, 2);
}

}  // namespace
}  // namespace flicrun::encode

// ---- the packing against every packing ---------------------------------------------------

namespace flicrun::encode {
namespace {

struct LineFormat {
  uint16_t type;
  int unit_pixels, unit_bytes, header, max_fill, max_copy;
  bool delta;
};

// The fewest bytes of packets for one line, over every sequence of skips, fills and
// copies the format's counts allow (lines narrow enough that no skip passes 255).
size_t FewestBytes(const LineFormat& f, const Bytes& previous, const Bytes& row, int width,
                   int pixel) {
  auto changed = [&](int x) {
    return !f.delta || std::memcmp(&previous[size_t(x) * pixel], &row[size_t(x) * pixel], pixel) != 0;
  };
  std::vector<size_t> best(width + 1, SIZE_MAX);
  int last_changed = -1;
  for (int x = 0; x < width; ++x)
    if (changed(x)) last_changed = x;
  for (int x = width; x >= 0; --x) {
    if (x > last_changed) {
      best[x] = 0;
      continue;
    }
    size_t b = SIZE_MAX;
    if (f.delta && !changed(x) && best[x + 1] != SIZE_MAX) b = best[x + 1];
    const int span = f.unit_pixels * pixel;
    bool fill = true;  // the units so far all equal the first
    for (int k = 1; x + k * f.unit_pixels <= width && k <= std::max(f.max_copy, f.max_fill); ++k) {
      const int end = x + k * f.unit_pixels;
      fill = fill && std::memcmp(&row[size_t(end - f.unit_pixels) * pixel],
                                 &row[size_t(x) * pixel], span) == 0;
      if (best[end] == SIZE_MAX) continue;
      if (k <= f.max_copy) b = std::min(b, size_t(f.header + k * f.unit_bytes) + best[end]);
      if (fill && k <= f.max_fill) b = std::min(b, size_t(f.header + f.unit_bytes) + best[end]);
    }
    best[x] = b;
  }
  return best[0];
}

TEST(EncoderPacking, EveryLineTakesTheFewestBytes) {
  // Lines of runs of every length and a few colours, so that pairs, short gaps and long
  // runs past the counts all come up.
  std::mt19937 rng(17);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const LineFormat formats[] = {
      {kByteRun, 1, 1, 1, 127, 128, false},   {kLineDelta, 1, 1, 2, 128, 127, true},
      {kWordDelta, 2, 2, 2, 128, 127, true},  {kDirectByteRun, 1, 3, 1, 127, 128, false},
      {kDirectWordDelta, 1, 2, 2, 128, 127, true},
  };
  for (const LineFormat& f : formats) {
    const int pixel = f.type == kDirectByteRun ? 3 : f.type == kDirectWordDelta ? 2 : 1;
    for (int trial = 0; trial < 300; ++trial) {
      const int width = uniform(2, f.delta ? 250 : 400);
      Bytes previous(size_t(width) * pixel), row;
      auto fill_runs = [&](Bytes& line, int colours) {
        for (int x = 0; x < width;) {
          const int run = uniform(0, 3) ? uniform(1, 4) : uniform(5, 300);
          const uint8_t v = uint8_t(uniform(0, colours));
          for (int k = 0; k < run && x < width; ++k, ++x)
            for (int b = 0; b < pixel; ++b) line[size_t(x) * pixel + b] = v;
        }
      };
      fill_runs(previous, 3);
      row = previous;
      for (int k = uniform(0, 6); k >= 0; --k) {  // changed stretches of runs
        Bytes patch(size_t(width) * pixel);
        fill_runs(patch, 3);
        const int a = uniform(0, width - 1), b = uniform(a, std::min(width - 1, a + uniform(0, 200)));
        std::copy(patch.begin() + a * pixel, patch.begin() + (b + 1) * pixel, row.begin() + a * pixel);
      }
      if (f.delta && row == previous) row[0] ^= 1;
      TargetScreen screen = pixel > 1 ? TargetScreen::kDirect : TargetScreen::kVga320x200;
      const flicrun::flic::PixelLayout layout = pixel == 3   ? flicrun::flic::PixelLayout::kBgr24
                                                : pixel == 2 ? flicrun::flic::PixelLayout::kRgb555
                                                             : flicrun::flic::PixelLayout::kIndexed8;
      FrameCoder coder(uint16_t(width), 1, layout, screen, true);
      Bytes payload;
      const size_t fewest = FewestBytes(f, previous, row, width, pixel);
      const bool packed = coder.EncodeAs(f.type, previous.data(), row.data(), payload);
      // Words that lie inside the picture cannot write a whole line of odd width.
      ASSERT_EQ(packed, fewest != SIZE_MAX) << "type " << f.type << " trial " << trial;
      if (!packed) continue;
      const size_t overhead = f.type == kByteRun || f.type == kDirectByteRun ? 1
                              : f.type == kLineDelta                         ? 5
                                                                             : 4;
      ASSERT_EQ(payload.size() - overhead, fewest)
          << "type " << f.type << " trial " << trial << " width " << width;
    }
  }
}

// A line whose fewest bytes take exactly the 255 packets its count byte holds keeps them;
// one more run, and it is packed in fewer packets, and plays.
TEST(EncoderPacking, ALineOfAsManyPacketsAsItsCountHolds) {
  for (int runs : {255, 256}) {
    SCOPED_TRACE(std::to_string(runs) + " runs");
    const uint16_t width = uint16_t(3 * runs);  // runs of three: one fill packet each
    Bytes row;
    for (int r = 0; r < runs; ++r) row.insert(row.end(), 3, uint8_t(r % 2 + 1));
    FrameCoder coder(width, 1, flicrun::flic::PixelLayout::kIndexed8, TargetScreen::kVesa8, true);
    Bytes payload;
    ASSERT_TRUE(coder.EncodeAs(kByteRun, nullptr, row.data(), payload));
    EXPECT_LE(payload[0], 255);
    if (runs == 255) {
      EXPECT_EQ(payload[0], 255);
      EXPECT_EQ(payload.size(), 1 + FewestBytes(LineFormat{kByteRun, 1, 1, 1, 127, 128, false}, row, row, width, 1));
    }
    Clip c{width, 1, 8, false};
    c.pictures = {Bytes(width, 0), row};
    Palette palette{};
    for (int i = 0; i < 9; ++i) palette[i] = uint8_t(100 * (i / 3));
    c.palettes = {palette, palette};
    RoundTrip(c);
  }
}

}  // namespace
}  // namespace flicrun::encode

// ---- the choice between chunk types ------------------------------------------------------

namespace flicrun::encode {
namespace {

// Pictures of one colour a line; each next one recolours a stretch of lines.
Clip FlatLinesClip(uint16_t w, uint16_t h, int count) {
  std::mt19937 rng(w + h);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  Clip c{w, h, 8, false};
  Bytes picture(size_t{w} * h);
  for (int y = 0; y < h; ++y) std::fill_n(picture.begin() + y * w, w, uint8_t(y));
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      const int first = uniform(0, h - 1), last = uniform(first, h - 1);
      for (int y = first; y <= last; ++y) std::fill_n(picture.begin() + y * w, w, uint8_t(rng()));
    }
    c.pictures.push_back(picture);
    c.palettes.push_back(Palette{});
  }
  return c;
}

// Each frame's chunk is the smallest of every type the screen takes: the literal picture,
// the byte run, and the deltas.
TEST(EncoderChoice, EveryFrameTakesTheSmallestType) {
  struct Case {
    const char* name;
    uint16_t width, height, depth;
    bool fli;
    std::vector<uint16_t> types;
    bool flat = false;  // pictures of one colour a line, a few lines changed at a time
  } cases[] = {
      {"320x200 screen", 160, 100, 8, false, {kByteRun, kLineDelta, kWordDelta}},
      {"320x200 screen, FLI", 160, 100, 8, true, {kByteRun, kLineDelta}},
      {"VESA 8-bit", 400, 60, 8, false, {kByteRun, kWordDelta}},
      {"hi-colour", 90, 40, 16, false, {kDirectByteRun, kDirectWordDelta}},
      {"true colour", 90, 40, 24, false, {kDirectByteRun, kDirectWordDelta}},
      // Where the byte run and the deltas come within a few bytes of each other, and the
      // byte run's size is known before it is packed: a choice made on an estimate shows.
      {"320x200 screen, flat lines", 100, 20, 8, false, {kByteRun, kLineDelta, kWordDelta}, true},
      {"VESA 8-bit, flat lines", 400, 30, 8, false, {kByteRun, kWordDelta}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Clip c = k.flat ? FlatLinesClip(k.width, k.height, 40) : RandomClip(k.width, k.height, k.depth, k.fli, 9, 12);
    const flicrun::flic::PixelLayout pixels = flicrun::flic::LayoutOfDepth(k.depth);
    const TargetScreen screen = TargetScreenOf(k.width, k.height, k.depth);
    FrameCoder coder(k.width, k.height, pixels, screen, !k.fli), each(k.width, k.height, pixels, screen, !k.fli);
    std::set<uint16_t> chosen;
    for (size_t i = 0; i < c.pictures.size(); ++i) {
      const uint8_t* previous = i ? c.pictures[i - 1].data() : nullptr;
      Bytes chunk;
      const uint16_t type = coder.Encode(previous, c.pictures[i].data(), chunk);
      if (previous && c.pictures[i] == c.pictures[i - 1]) {
        EXPECT_EQ(type, 0);
        EXPECT_TRUE(chunk.empty());
        continue;
      }
      size_t smallest = k.depth == 8 ? c.pictures[i].size() : SIZE_MAX;
      for (uint16_t t : k.types) {
        if (!previous && t != kByteRun && t != kDirectByteRun) continue;
        Bytes payload;
        if (each.EncodeAs(t, previous, c.pictures[i].data(), payload))
          smallest = std::min(smallest, payload.size());
      }
      EXPECT_EQ(chunk.size(), 6 + smallest) << "picture " << i;
      EXPECT_EQ(Long(chunk, 0), chunk.size());
      EXPECT_EQ(Word(chunk, 4), type);
      chosen.insert(type);
    }
    EXPECT_GE(chosen.size(), 2u);  // the pictures are made to need more than one type
  }
}

// Pictures in which no pixel repeats its neighbour pack into nothing smaller than
// themselves: on the 8-bit screens they go as they stand (literal chunks, the picture's
// bytes), on the direct-colour ones, which take no literal chunk, as byte runs; and play.
TEST(EncoderChoice, NoiseGoesAsThePictureItself) {
  for (auto [width, height, depth] : {std::tuple<uint16_t, uint16_t, uint16_t>{64, 20, 8}, {400, 30, 8}, {50, 10, 16}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + ", depth " + std::to_string(depth));
    Clip c{width, height, depth, false};
    std::mt19937 rng(width);
    const size_t p = PixelSize(c);
    for (int i = 0; i < 3; ++i) {
      Bytes picture(size_t{width} * height * p);
      for (size_t k = 0; k < picture.size(); ++k) {
        picture[k] = uint8_t(rng() & (depth == 16 && k % 2 ? 0x7F : 0xFF));
        if (k >= p && picture[k] == picture[k - p]) picture[k] ^= 1;  // never its neighbour
      }
      c.pictures.push_back(picture);
      c.palettes.push_back(Palette{});
    }
    FrameCoder coder(width, height, flicrun::flic::LayoutOfDepth(depth), TargetScreenOf(width, height, depth), true);
    for (size_t i = 0; i < c.pictures.size(); ++i) {
      Bytes chunk;
      const uint16_t type = coder.Encode(i ? c.pictures[i - 1].data() : nullptr, c.pictures[i].data(), chunk);
      if (depth == 8) {
        EXPECT_EQ(type, kLiteral) << "picture " << i;
        EXPECT_EQ(chunk.size(), 6 + c.pictures[i].size()) << "picture " << i;
      } else {
        EXPECT_EQ(type, kDirectByteRun) << "picture " << i;
      }
    }
    RoundTrip(c);
  }
}

// Told where each picture changed, the encoder compares only there and keeps the rest of
// the picture before: the file is the one it writes when it compares everything. The
// areas touch every edge, hold one pixel, whole lines, nothing, or reach past the picture.
TEST(EncoderChangedArea, GivesTheFileOfWholeComparisons) {
  const Screen screens[] = {{"320x200 screen", 320, 200, 8},     {"odd 37x23", 37, 23, 8},
                            {"FLI 61x7", 61, 7, 8, true},         {"VESA 8-bit 321x90", 321, 90, 8},
                            {"hi-colour 33x17", 33, 17, 16},      {"true colour 41x19", 41, 19, 24}};
  for (const Screen& s : screens) {
    SCOPED_TRACE(s.name);
    std::mt19937 rng(s.width);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const size_t p = s.depth == 24 ? 3 : s.depth == 16 ? 2 : 1, row = size_t{s.width} * p;
    const EncodeSettings settings{.fli = s.fli, .width = s.width, .height = s.height, .depth = s.depth,
                                  .delay_ms = 50};
    FlicEncoder whole(settings), hinted(settings);
    Bytes picture(row * s.height);
    for (uint8_t& v : picture) v = uint8_t(rng() % 5);
    Palette palette;
    for (auto& v : palette) v = uint8_t(rng());
    whole.Add(picture, palette);
    hinted.Add(picture, palette, PictureArea{});  // the first picture is taken whole
    for (int i = 0; i < 60; ++i) {
      PictureArea area;
      switch (i % 6) {
        case 0:  // one pixel, at the right edge now and then
          area = {uint16_t(i % 12 ? uniform(0, s.width - 1) : s.width - 1), uint16_t(uniform(0, s.height - 1)), 1, 1};
          break;
        case 1:  // whole lines
          area = {0, uint16_t(uniform(0, s.height - 1)), s.width, uint16_t(uniform(1, 3))};
          break;
        case 2:  // nothing changed
          break;
        case 3:  // past the right and bottom edges
          area = {uint16_t(uniform(0, s.width - 1)), uint16_t(uniform(0, s.height - 1)), 60000, 60000};
          break;
        default: {  // any rectangle
          const int x = uniform(0, s.width - 1), y = uniform(0, s.height - 1);
          area = {uint16_t(x), uint16_t(y), uint16_t(uniform(1, s.width - x)), uint16_t(uniform(1, s.height - y))};
        }
      }
      // Changes anywhere in the area, its last column always.
      const int x1 = std::min<int>(area.x + area.width, s.width), y1 = std::min<int>(area.y + area.height, s.height);
      for (int y = area.y; y < y1; ++y)
        for (int x = area.x; x < x1; ++x)
          if (uniform(0, 2) == 0 || x == x1 - 1)
            for (size_t k = 0; k < p; ++k) picture[y * row + x * p + k] = uint8_t(rng());
      if (i % 9 == 4) palette[uniform(0, 767)] ^= 0x40;
      whole.Add(picture, palette);
      hinted.Add(picture, palette, area);
    }
    EXPECT_EQ(hinted.Finish(), whole.Finish());
  }
}

}  // namespace
}  // namespace flicrun::encode
