// flicpack export as users run it: each output is decoded again and held against what the
// player shows, picture by picture and millisecond by millisecond.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"
#include "read/apng_reader.h"
#include "emulated/inspect.h"
#include "common/encoding.h"
#include "emulated/render.h"
#include "support/image_files.h"
#include "services/files.h"
#include "support/process.h"
#include "video_decode.h"

namespace {

namespace fs = std::filesystem;
namespace enc = flicrun::encode;
using flicrun::Picture;
using flicrun::testing::DecodedVideo;
using flicrun::testing::ReadPngFile;

struct Outcome {
  int code = -1;
  std::string out, err;
};

// What the player shows, frame by frame, and for how long.
struct Shown {
  Picture picture;
  int64_t ms = 0;
};

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "flicpack-export-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path At(const std::string& name) const { return dir_ / name; }

  Outcome Flicpack(const std::vector<std::string>& args) {
    auto p = flicrun::testing::RunWithoutDisplay(FLICPACK_EXE, args, dir_);
    return Outcome{p.signal ? 128 + p.signal : p.code, std::move(p.out), std::move(p.err)};
  }
  fs::path Save(const std::string& name, const std::vector<uint8_t>& bytes) {
    flicrun::testing::Save(At(name), bytes);
    return At(name);
  }
  std::vector<std::string> Listing() const { return flicrun::testing::Listing(dir_); }

  fs::path dir_;
};

DecodedVideo Decode(const fs::path& path) {
  return path.extension() == ".webp" ? flicrun::testing::DecodeWebp(path)
                                     : flicrun::testing::DecodeVideo(path);
}

// The player's frames of `passes` passes, as `flicpack frames` writes them (the same
// player, the picture alone), each with the time until the next.
std::vector<Shown> PlayerShows(const std::vector<uint8_t>& flic, uint32_t passes = 1) {
  flicpack::Analysis a = flicpack::Analyse(flic);
  std::vector<uint8_t> player = flicpack::DefaultPlayerProgram();
  flicpack::RenderOptions options;
  options.player = player;
  options.passes = passes;
  options.want_delays = true;
  std::vector<Shown> shown;
  flicpack::Render(flic, options, [&](const Picture& screen, uint32_t, uint32_t delay) {
    Picture p;
    const auto& s = a.screen;
    p.width = s.crop_width;
    p.height = s.crop_height;
    for (uint16_t y = 0; y < p.height; ++y) {
      const uint8_t* line = screen.rgb.data() + ((size_t(s.crop_y) + y) * screen.width + s.crop_x) * 3;
      p.rgb.insert(p.rgb.end(), line, line + size_t(p.width) * 3);
    }
    shown.push_back({std::move(p), delay});
  });
  return shown;
}

int64_t TotalMs(const std::vector<Shown>& shown) {
  int64_t t = 0;
  for (const auto& s : shown) t += s.ms;
  return t;
}

// Both are pictures over time; they agree everywhere when they agree at every moment
// either of them changes, and end together.
void ExpectSameTimeline(const std::vector<Shown>& expected, const DecodedVideo& got) {
  ASSERT_FALSE(got.frames.empty());
  EXPECT_EQ(got.TotalMs(), TotalMs(expected));
  std::vector<int64_t> moments;
  int64_t t = 0;
  for (const auto& s : expected) {
    if (s.ms > 0) moments.push_back(t);
    t += s.ms;
  }
  for (const auto& f : got.frames) moments.push_back(f.start_ms);
  std::sort(moments.begin(), moments.end());
  moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
  for (int64_t m : moments) {
    const Picture* want = nullptr;
    int64_t at = 0;
    for (const auto& s : expected) {
      if (m >= at && m < at + s.ms) want = &s.picture;
      at += s.ms;
    }
    const Picture* have = nullptr;
    for (const auto& f : got.frames)
      if (m >= f.start_ms && m < f.start_ms + f.duration_ms) have = &f.picture;
    ASSERT_TRUE(want && have) << "at " << m << " ms";
    ASSERT_EQ(have->width, want->width) << "at " << m << " ms";
    ASSERT_EQ(have->height, want->height) << "at " << m << " ms";
    size_t differ = 0;
    for (size_t i = 0; i < want->rgb.size(); ++i) differ += have->rgb[i] != want->rgb[i];
    ASSERT_EQ(differ, 0u) << "bytes differ at " << m << " ms";
  }
  // A page shows its background through what is not opaque.
  for (const auto& f : got.frames) ASSERT_EQ(f.see_through, 0u) << "pixels not opaque at " << f.start_ms << " ms";
}

// A looping export holds one pass; the ring frame, when it only brings back the first
// picture, is what looping does by itself.
std::vector<Shown> OneLoop(std::vector<Shown> pass) {
  if (pass.size() > 1 && pass.back().picture.rgb == pass.front().picture.rgb) pass.pop_back();
  return pass;
}

// ---- fixtures: pictures written by the flic writer --------------------------------------

struct Kind {
  const char* name;
  uint16_t width, height, depth;
  uint16_t colours = 0;  // 8 bits: the colour indices used, when fewer than 256
};

// Pictures with edges and gradients in every channel; picture 2 repeats picture 1, so that
// the player holds it for two frames.
// With `tile`, the pixels of each tile x tile square share one colour, as in pixel art.
std::vector<uint8_t> Fixture(const Kind& k, int pictures = 4, uint16_t speed = 40, int tile = 1) {
  enc::PictureSequence seq;
  seq.width = k.width;
  seq.height = k.height;
  seq.depth = k.depth;
  seq.speed = speed;
  size_t pixel = k.depth == 24 ? 3 : k.depth >= 15 ? 2 : 1;
  for (int p = 0; p < pictures; ++p) {
    int q = p == 2 ? 1 : p;
    std::vector<uint8_t> px(size_t(k.width) * k.height * pixel);
    for (uint16_t y = 0; y < k.height; ++y)
      for (uint16_t x = 0; x < k.width; ++x) {
        size_t i = (size_t(y) * k.width + x) * pixel;
        int tx = x / tile, ty = y / tile;
        uint32_t v = uint32_t((tx * 7 + ty * 3 + q * 29) ^ (tx / 16 + ty / 8 + q) * 37);
        if ((tx + q * 9) % 40 < 8) v = 0x55AA33u * uint32_t(q + 1);  // a moving bar
        if (k.colours) v %= k.colours;
        for (size_t b = 0; b < pixel; ++b) px[i + b] = uint8_t(v >> (8 * b));
        if (pixel == 2) px[i + 1] &= 0x7F;
      }
    seq.pictures.push_back(std::move(px));
    if (k.depth == 8) {
      // A palette of its own for every picture: the palette changes as the pictures do.
      enc::Palette palette{};
      for (int c = 0; c < 256; ++c) {
        palette[c * 3] = uint8_t(c * 4 + q * 50);
        palette[c * 3 + 1] = uint8_t(255 - c);
        palette[c * 3 + 2] = uint8_t(c * 13 + q * 7);
      }
      seq.palettes.push_back(palette);
    }
  }
  return enc::Write(enc::AnimationFromPictures(seq));
}

const Kind kVga{"vga", 320, 200, 8};
const Kind kVesa{"vesa", 640, 480, 8};
const Kind kHiColour{"hicolour", 320, 240, 16};
const Kind kTrueColour{"truecolour", 320, 240, 24};
// 24 colours in each of three palettes: the APNG gets one palette for all of them.
const Kind kFewColours{"fewcolours", 320, 200, 8, 24};

// ---- exact formats ----------------------------------------------------------------------

TEST_F(ExportTest, ExactFormatsHoldEveryPictureThePlayerShowsForAsLong) {
  for (const Kind& kind : {kVga, kVesa, kHiColour, kTrueColour, kFewColours}) {
    std::vector<uint8_t> flic = Fixture(kind);
    fs::path in = Save(std::string(kind.name) + ".flc", flic);
    std::vector<Shown> pass = PlayerShows(flic);
    // The pictures held against the exports are the ones `flicpack frames` writes.
    fs::path frames = At(std::string(kind.name) + "-frames");
    ASSERT_EQ(Flicpack({"frames", in, "-o", frames, "--crop"}).code, 0);
    for (size_t i = 0; i < pass.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%05zu.png", i);
      ASSERT_EQ(ReadPngFile(frames / name).rgb, pass[i].picture.rgb) << kind.name << " " << name;
    }
    ASSERT_EQ(std::distance(fs::directory_iterator(frames), fs::directory_iterator{}), std::ptrdiff_t(pass.size()));
    for (const char* ext : {".png", ".webp", ".mkv", ".webm"}) {
      SCOPED_TRACE(std::string(kind.name) + ext);
      fs::path out = At(std::string(kind.name) + ext);
      Outcome r = Flicpack({"export", in, "-o", out});
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      DecodedVideo v = Decode(out);
      bool loops = std::string(ext) == ".png" || std::string(ext) == ".webp";
      ExpectSameTimeline(loops ? OneLoop(pass) : pass, v);
      // The repeated picture is one frame of twice the time, not two.
      size_t distinct = loops ? 3 : 4;
      EXPECT_EQ(v.frames.size(), distinct);
      if (std::string(ext) == ".png") {
        bool palette = flicrun::testing::ReadWholeFile(out).find("PLTE") != std::string::npos;
        EXPECT_EQ(palette, kind.colours != 0);
        // flicpack's own reader takes it back too: it checks what FFmpeg's decoder passes
        // over, every chunk's checksum among them.
        size_t read_back = 0;
        EXPECT_NO_THROW(flicpack::ReadApng(flicrun::testing::Load(out), out.string(), 0, {},
                                           [&](const flicpack::InputPicture&) { return ++read_back, true; }));
        EXPECT_EQ(read_back, distinct);
      }
    }
  }
}

TEST_F(ExportTest, ApngIsIndexedUpTo255ColoursWithATransparentEntry) {
  // True-colour pictures of exactly N colours in all (every picture a shifted pattern of
  // them), at the counts where the palette and its transparent entry stop fitting. Without
  // that entry the encoder's cleared pixels would be one of the colours for it and holes
  // for browsers, so 256 colours are RGBA.
  struct Case {
    int colours;
    int colour_type;  // of the IHDR: 3 a palette, 6 RGBA
    bool transparent;  // a tRNS chunk: the palette's transparent entry
  };
  for (const Case& c : {Case{255, 3, true}, Case{256, 6, false}, Case{257, 6, false}}) {
    SCOPED_TRACE(c.colours);
    enc::PictureSequence seq;
    seq.width = 64;
    seq.height = 48;
    seq.depth = 24;
    seq.speed = 40;
    for (int p = 0; p < 3; ++p) {
      std::vector<uint8_t> px;
      for (int i = 0; i < 64 * 48; ++i) {
        // Colour k: distinct in every component the screen keeps of it.
        const int k = (i / 4 + p * 11) % c.colours;
        px.insert(px.end(), {uint8_t(k * 4), uint8_t(k % 7 * 36), uint8_t(k & 0x80 ? 200 : 40)});
      }
      seq.pictures.push_back(std::move(px));
    }
    std::vector<uint8_t> flic = enc::Write(enc::AnimationFromPictures(seq));
    fs::path in = Save("colours.flc", flic);
    fs::path out = At("colours.apng");
    Outcome r = Flicpack({"export", in, "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Shown> pass = PlayerShows(flic);
    std::set<std::vector<uint8_t>> shown;
    for (const Shown& s : pass)
      for (size_t i = 0; i < s.picture.rgb.size(); i += 3)
        shown.insert({s.picture.rgb.begin() + ptrdiff_t(i), s.picture.rgb.begin() + ptrdiff_t(i + 3)});
    ASSERT_EQ(shown.size(), size_t(c.colours));
    // The signature, then IHDR: length, type, width, height, bit depth, colour type.
    std::string png = flicrun::testing::ReadWholeFile(out);
    ASSERT_GT(png.size(), 26u);
    ASSERT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(int(uint8_t(png[24])), 8);
    EXPECT_EQ(int(uint8_t(png[25])), c.colour_type);
    EXPECT_EQ(png.find("tRNS") != std::string::npos, c.transparent);
    ExpectSameTimeline(OneLoop(pass), Decode(out));
    // With a colour made transparent (the first pixel's), its pixels and no others, whether
    // the frames take a palette or RGBA.
    const uint8_t* key = pass[0].picture.rgb.data();
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X", key[0], key[1], key[2]);
    r = Flicpack({"export", in, "-o", At("keyed.apng"), "--transparent", hex});
    ASSERT_EQ(r.code, 0) << r.err;
    DecodedVideo keyed = Decode(At("keyed.apng"));
    std::vector<Shown> loop = OneLoop(pass);
    ASSERT_EQ(keyed.frames.size(), loop.size());
    for (size_t f = 0; f < loop.size(); ++f) {
      const std::vector<uint8_t>& rgb = loop[f].picture.rgb;
      ASSERT_EQ(keyed.frames[f].alpha.size(), rgb.size() / 3) << "frame " << f;
      size_t keyed_pixels = 0;
      for (size_t i = 0; i < rgb.size() / 3; ++i) {
        const bool is_key = std::equal(key, key + 3, &rgb[i * 3]);
        keyed_pixels += is_key;
        ASSERT_EQ(keyed.frames[f].alpha[i], is_key ? 0 : 255) << "frame " << f << ", pixel " << i;
      }
      EXPECT_GT(keyed_pixels, 0u) << "frame " << f;
    }
  }
}

// A still picture of one colour with a box that moves, and one of every colour between
// plain ones: the frames after the first are small rectangles, or nothing but the colour
// that fills the most, where an encoder is tempted to clear what came before.
std::vector<uint8_t> ClearingFixture(int colours) {
  enc::PictureSequence seq;
  seq.width = 320;
  seq.height = 200;
  seq.depth = 24;
  seq.speed = 50;
  for (int p = 0; p < 6; ++p) {
    std::vector<uint8_t> px(320 * 200 * 3, 0);
    for (size_t i = 0; i < 320 * 200; ++i) {
      const int k = colours > 2 && p % 2 == 0 ? int((i * 7919 + size_t(p) * 13) % size_t(colours)) : 0;
      px[i * 3] = uint8_t(k), px[i * 3 + 1] = uint8_t(k * 3), px[i * 3 + 2] = uint8_t(100 + k / 2);
    }
    for (int y = 90; y < 100; ++y)  // in colour 1
      for (int x = 40 + p * 30; x < 52 + p * 30; ++x) {
        uint8_t* box = &px[(size_t(y) * 320 + x) * 3];
        box[0] = 1, box[1] = 3, box[2] = 100;
      }
    seq.pictures.push_back(std::move(px));
  }
  return enc::Write(enc::AnimationFromPictures(seq));
}

TEST_F(ExportTest, ApngFramesAreOpaqueWhateverTheEncoderClearsBetweenThem) {
  for (int colours : {2, 200, 256}) {
    SCOPED_TRACE(colours);
    std::vector<uint8_t> flic = ClearingFixture(colours);
    fs::path in = Save("clear.flc", flic);
    Outcome r = Flicpack({"export", in, "-o", At("clear.apng")});
    ASSERT_EQ(r.code, 0) << r.err;
    ExpectSameTimeline(OneLoop(PlayerShows(flic)), Decode(At("clear.apng")));
  }
}

TEST_F(ExportTest, LoopingFormatsStoreOnlyTheRectangleThatChanged) {
  // A 12 x 8 box moves by 4 pixels a frame over a still 160 x 100 picture.
  enc::PictureSequence seq;
  seq.width = 160;
  seq.height = 100;
  seq.speed = 50;
  enc::Palette palette{};
  for (int c = 0; c < 256; ++c) palette[c * 3] = uint8_t(c), palette[c * 3 + 2] = uint8_t(255 - c);
  seq.palettes.push_back(palette);
  for (int p = 0; p < 4; ++p) {
    std::vector<uint8_t> px(160 * 100);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i % 160 / 10 + i / 1600 * 16);
    for (int y = 40; y < 48; ++y)
      for (int x = 20 + p * 4; x < 32 + p * 4; ++x) px[size_t(y) * 160 + x] = 255;
    seq.pictures.push_back(px);
  }
  std::vector<uint8_t> flic = enc::Write(enc::AnimationFromPictures(seq));
  fs::path in = Save("box.flc", flic);
  for (const char* ext : {".png", ".webp"}) {
    SCOPED_TRACE(ext);
    fs::path out = At(std::string("box") + ext);
    ASSERT_EQ(Flicpack({"export", in, "-o", out}).code, 0);
    ExpectSameTimeline(OneLoop(PlayerShows(flic)), Decode(out));
    auto rects = flicrun::testing::StoredRectangles(out);
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_EQ(rects[0].width * rects[0].height, 160u * 100u);
    for (size_t i = 1; i < rects.size(); ++i) {
      // What the box left and where it went: at most 16 x 8 (WebP rounds to even places).
      EXPECT_LE(rects[i].width, 18u) << i;
      EXPECT_LE(rects[i].height, 10u) << i;
    }
  }
}

TEST_F(ExportTest, ApngKeepsFramesLongerThanItsDelayFieldsExactly) {
  // A frame control chunk holds a delay as two 16-bit numbers: a repeated picture of 65.535
  // or 65.001 s is one frame of twice that, in hundredths or five-hundredths of a second.
  for (uint16_t speed : {65535, 65001}) {
    SCOPED_TRACE(speed);
    std::vector<uint8_t> flic = Fixture({"small", 32, 20, 8}, 4, speed);
    fs::path in = Save("long.flc", flic);
    ASSERT_EQ(Flicpack({"export", in, "-o", At("long.apng")}).code, 0);
    std::vector<Shown> loop = OneLoop(PlayerShows(flic));
    ASSERT_GT(loop[1].ms + loop[2].ms, 65535);  // pictures 1 and 2 are one frame
    ExpectSameTimeline(loop, Decode(At("long.apng")));
  }
}

TEST_F(ExportTest, LoopCountAndTheScreenAsAWhole) {
  std::vector<uint8_t> flic = Fixture({"small", 100, 60, 8});
  fs::path in = Save("small.flc", flic);
  ASSERT_EQ(Flicpack({"export", in, "-o", At("three.webp"), "--loop", "3"}).code, 0);
  EXPECT_EQ(Decode(At("three.webp")).loop, 3);
  ASSERT_EQ(Flicpack({"export", in, "-o", At("ever.webp")}).code, 0);
  EXPECT_EQ(Decode(At("ever.webp")).loop, 0);
  // APNG keeps its plays in the animation control chunk, big-endian after the frame count.
  ASSERT_EQ(Flicpack({"export", in, "-o", At("twice.apng"), "--loop", "2"}).code, 0);
  std::string png = flicrun::testing::ReadWholeFile(At("twice.apng"));
  size_t actl = png.find("acTL");
  ASSERT_NE(actl, std::string::npos);
  EXPECT_EQ(uint8_t(png[actl + 11]), 2);
  // Played once, it keeps the ring frame: nothing loops back to the first picture.
  ASSERT_EQ(Flicpack({"export", in, "-o", At("once.apng"), "--loop", "1"}).code, 0);
  ExpectSameTimeline(PlayerShows(flic), Decode(At("once.apng")));

  // --screen: the whole 320 x 200 screen the picture is centred on.
  ASSERT_EQ(Flicpack({"export", in, "-o", At("screen.mkv"), "--screen"}).code, 0);
  DecodedVideo v = Decode(At("screen.mkv"));
  ASSERT_FALSE(v.frames.empty());
  EXPECT_EQ(v.frames[0].picture.width, 320);
  EXPECT_EQ(v.frames[0].picture.height, 200);
  ASSERT_EQ(Flicpack({"export", in, "-o", At("picture.mkv"), "--crop"}).code, 0);
  EXPECT_EQ(Decode(At("picture.mkv")).frames[0].picture.width, 100);
}

// ---- timing -----------------------------------------------------------------------------

TEST_F(ExportTest, VideosPlayThePassesOnceForThePlayersTime) {
  // 4 pictures at 40 ms: 5 frames in the first pass (the ring frame closes it), 4 in each
  // further one.
  std::vector<uint8_t> flic = Fixture({"small", 64, 48, 8}, 4, 40);
  fs::path in = Save("small.flc", flic);
  for (const char* ext : {".mkv", ".webm", ".mp4"}) {
    SCOPED_TRACE(ext);
    fs::path out = At(std::string("three") + ext);
    Outcome r = Flicpack({"export", in, "-o", out, "--passes", "3"});
    ASSERT_EQ(r.code, 0) << r.err;
    DecodedVideo v = Decode(out);
    EXPECT_EQ(v.TotalMs(), (5 + 4 + 4) * 40);
    if (std::string(ext) != ".mp4") ExpectSameTimeline(PlayerShows(flic, 3), v);
  }
  // --frames takes part of it, numbered as `frames` numbers them.
  ASSERT_EQ(Flicpack({"export", in, "-o", At("part.mkv"), "--frames", "1-3"}).code, 0);
  std::vector<Shown> all = PlayerShows(flic);
  ExpectSameTimeline({all.begin() + 1, all.begin() + 4}, Decode(At("part.mkv")));
}

TEST_F(ExportTest, AOneFrameAnimationIsOneFrame) {
  std::vector<uint8_t> flic = Fixture({"one", 80, 50, 24}, 1, 250);
  fs::path in = Save("one.flc", flic);
  Picture picture = PlayerShows(flic).front().picture;
  for (const char* ext : {".png", ".webp", ".mkv", ".webm", ".mp4"}) {
    SCOPED_TRACE(ext);
    fs::path out = At(std::string("one") + ext);
    Outcome r = Flicpack({"export", in, "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    DecodedVideo v = Decode(out);
    ASSERT_EQ(v.frames.size(), 1u);
    if (std::string(ext) != ".mp4") {
      EXPECT_EQ(v.frames[0].picture.rgb, picture.rgb);
    }
    std::string bytes = flicrun::testing::ReadWholeFile(out);
    if (std::string(ext) == ".png") {
      // One picture is a still image: a plain PNG, no animation control.
      EXPECT_EQ(bytes.find("acTL"), std::string::npos);
    } else if (std::string(ext) == ".webp") {
      EXPECT_EQ(bytes.find("ANIM"), std::string::npos);
    } else {
      // The first frame and the ring frame: the player's time for the pass.
      EXPECT_EQ(v.TotalMs(), 500);
    }
  }
  // One that the player shows for no time at all (its frames ask for no wait) is still its
  // picture.
  enc::PictureSequence still{.width = 80, .height = 50, .depth = 24, .speed = 100};
  still.pictures = {PlayerShows(flic).front().picture.rgb};
  for (size_t i = 0; i < still.pictures[0].size(); i += 3) std::swap(still.pictures[0][i], still.pictures[0][i + 2]);
  enc::Animation at_once = enc::AnimationFromPictures(still);
  for (enc::Frame& f : at_once.frames) f.magic = enc::kNoDelayFrameMagic;
  fs::path no_wait = Save("no-wait.flc", enc::Write(at_once));
  for (const char* ext : {".png", ".webp", ".mkv"}) {
    SCOPED_TRACE(std::string("no wait, ") + ext);
    fs::path out = At(std::string("no-wait") + ext);
    Outcome r = Flicpack({"export", no_wait, "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    DecodedVideo v = Decode(out);
    ASSERT_EQ(v.frames.size(), 1u);
    EXPECT_EQ(v.frames[0].picture.rgb, picture.rgb);
  }
}

TEST_F(ExportTest, AFrameThePlayerDoesNotWaitAfterIsLeftOut) {
  enc::PictureSequence seq;
  seq.width = 64;
  seq.height = 40;
  seq.depth = 24;
  seq.speed = 60;
  for (int p = 0; p < 4; ++p) seq.pictures.push_back(std::vector<uint8_t>(64 * 40 * 3, uint8_t(p * 50)));
  enc::Animation a = enc::AnimationFromPictures(seq);
  a.frames[2].magic = enc::kNoDelayFrameMagic;  // the next frame follows it at once
  std::vector<uint8_t> flic = enc::Write(a);
  fs::path in = Save("nodelay.flc", flic);
  std::vector<Shown> pass = PlayerShows(flic);
  ASSERT_EQ(pass.size(), 5u);
  ASSERT_EQ(pass[2].ms, 0);
  for (const char* ext : {".mkv", ".webp"}) {
    SCOPED_TRACE(ext);
    Outcome r = Flicpack({"export", in, "-o", At(std::string("nodelay") + ext)});
    ASSERT_EQ(r.code, 0) << r.err;
    DecodedVideo v = Decode(At(std::string("nodelay") + ext));
    EXPECT_EQ(v.frames.size(), std::string(ext) == ".mkv" ? 4u : 3u);
    ExpectSameTimeline(std::string(ext) == ".mkv" ? pass : OneLoop(pass), v);
  }
}

// ---- MP4 --------------------------------------------------------------------------------

// The PSNR of a decoded frame against the picture, after taking each block of the
// enlargement back to one pixel by its mean.
double PsnrScaledBack(const Picture& big, const Picture& small, int sx, int sy) {
  double squared = 0;
  for (int y = 0; y < small.height; ++y)
    for (int x = 0; x < small.width; ++x)
      for (int c = 0; c < 3; ++c) {
        double sum = 0;
        for (int dy = 0; dy < sy; ++dy)
          for (int dx = 0; dx < sx; ++dx)
            sum += big.rgb[((size_t(y) * sy + dy) * big.width + size_t(x) * sx + dx) * 3 + c];
        double d = sum / (sx * sy) - small.rgb[(size_t(y) * small.width + x) * 3 + c];
        squared += d * d;
      }
  double mse = squared / (double(small.width) * small.height * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(ExportTest, Mp4IsEnlargedToSquarePixelsAndCloseToThePictures) {
  std::vector<uint8_t> flic = Fixture(kVga, 4, 40, 4);
  fs::path in = Save("vga.flc", flic);
  Outcome r = Flicpack({"export", in, "-o", At("vga.mp4")});
  ASSERT_EQ(r.code, 0) << r.err;
  DecodedVideo v = Decode(At("vga.mp4"));
  EXPECT_EQ(v.codec, "h264");
  EXPECT_EQ(v.pixel_format, "yuv420p");
  ASSERT_EQ(v.frames.size(), 4u);
  // 320 x 200 shown at 4:3: 5 x 6 times, square pixels.
  EXPECT_EQ(v.frames[0].picture.width, 1600);
  EXPECT_EQ(v.frames[0].picture.height, 1200);
  EXPECT_TRUE(v.sar_num == 0 || v.sar_num == v.sar_den) << v.sar_num << ":" << v.sar_den;
  std::vector<Shown> pass = PlayerShows(flic);
  const size_t shown_at[] = {0, 1, 3, 4};  // pictures 1 and 2 are one frame
  for (size_t i = 0; i < v.frames.size(); ++i)
    EXPECT_GE(PsnrScaledBack(v.frames[i].picture, pass[shown_at[i]].picture, 5, 6), 40.0) << i;
  EXPECT_EQ(v.TotalMs(), TotalMs(pass));

  // With --scale the pixels stay wide: the container says how to show them.
  ASSERT_EQ(Flicpack({"export", in, "-o", At("small.mp4"), "--scale", "2"}).code, 0);
  v = Decode(At("small.mp4"));
  EXPECT_EQ(v.frames[0].picture.width, 640);
  EXPECT_EQ(v.frames[0].picture.height, 400);
  EXPECT_EQ(v.sar_num * 6, v.sar_den * 5);

  // A square-pixel picture: whole multiples up to at least 720 lines.
  fs::path hi = Save("hi.flc", Fixture(kHiColour, 2));
  ASSERT_EQ(Flicpack({"export", hi, "-o", At("hi.mp4")}).code, 0);
  EXPECT_EQ(Decode(At("hi.mp4")).frames[0].picture.height, 720);
  // So a smaller picture of the 320x200 screen: 5 x 6 times as often as that takes, the
  // 48 lines three times 6 (two would leave 576).
  fs::path small = Save("small.flc", Fixture({"small", 64, 48, 8}, 2));
  ASSERT_EQ(Flicpack({"export", small, "-o", At("small.mp4")}).code, 0);
  v = Decode(At("small.mp4"));
  EXPECT_EQ(v.frames[0].picture.width, 960);
  EXPECT_EQ(v.frames[0].picture.height, 864);
}

// The top-level boxes of an MP4 file, in order: each a 32-bit big-endian size (1: a 64-bit
// size follows the type, 0: to the end of the file) and a four-letter type.
std::vector<std::string> TopLevelBoxes(const std::string& bytes) {
  std::vector<std::string> boxes;
  auto big = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
  };
  for (size_t at = 0; at + 8 <= bytes.size();) {
    uint64_t size = big(at, 4);
    if (size == 1 && at + 16 <= bytes.size()) size = big(at + 8, 8);
    if (size == 0) size = bytes.size() - at;
    boxes.push_back(bytes.substr(at + 4, 4));
    if (size < 8 || size > bytes.size() - at) {
      boxes.push_back("(damaged)");
      break;
    }
    at += size;
  }
  return boxes;
}

// What the muxers read back of their output (MP4's frames, as its index moves in front of
// them) is what they wrote, wherever those bytes are still on their way to the file.
TEST_F(ExportTest, AnOutputReadsBackWhatWasWrittenBeforeItIsCommitted) {
  const fs::path path = At("read-back");
  flicpack::OutputFile out(path.string());
  std::vector<uint8_t> written;
  for (int i = 0; i < 30000; ++i) {
    const uint8_t piece[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i * 7)};
    out.Write(piece, 3);
    written.insert(written.end(), piece, piece + 3);
    if (i % 9999 == 0 || i == 29999) {
      // The whole so far, and the piece just written alone.
      std::vector<uint8_t> back(written.size());
      ASSERT_EQ(out.ReadAt(0, back.data(), back.size()), back.size()) << i;
      EXPECT_EQ(back, written) << i;
      uint8_t last[3];
      ASSERT_EQ(out.ReadAt(written.size() - 3, last, 3), 3u) << i;
      EXPECT_TRUE(std::equal(last, last + 3, piece)) << i;
    }
  }
  out.Commit();
  EXPECT_EQ(flicrun::testing::Load(path), written);
}

TEST_F(ExportTest, Mp4HasItsIndexInFrontOfItsFrames) {
  // So that a browser can start playing before the whole file has arrived.
  std::vector<uint8_t> flic = Fixture({"small", 64, 48, 24}, 4, 40, 4);
  fs::path in = Save("small.flc", flic);
  Outcome r = Flicpack({"export", in, "-o", At("small.mp4"), "--scale", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> boxes = TopLevelBoxes(flicrun::testing::ReadWholeFile(At("small.mp4")));
  auto moov = std::find(boxes.begin(), boxes.end(), "moov"), mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov - boxes.begin(), mdat - boxes.begin());
  EXPECT_EQ(std::find(boxes.begin(), boxes.end(), "(damaged)"), boxes.end());
  // Moving the index moves the frames: they are still found where it says, whole.
  DecodedVideo v = Decode(At("small.mp4"));
  std::vector<Shown> pass = PlayerShows(flic);
  ASSERT_EQ(v.frames.size(), 4u);
  EXPECT_EQ(v.TotalMs(), TotalMs(pass));
  // Lossy at this size, so each frame is held against every picture: it is nearest to its
  // own, and far nearer than frames read from the wrong place would be.
  const size_t shown_at[] = {0, 1, 3, 4};  // pictures 1 and 2 are one frame
  for (size_t i = 0; i < v.frames.size(); ++i) {
    double own = PsnrScaledBack(v.frames[i].picture, pass[shown_at[i]].picture, 1, 1);
    EXPECT_GE(own, 25.0) << i;
    for (size_t other : {0, 1, 3}) {
      if (pass[other].picture.rgb == pass[shown_at[i]].picture.rgb) continue;
      EXPECT_GT(own, PsnrScaledBack(v.frames[i].picture, pass[other].picture, 1, 1) + 10) << i << " " << other;
    }
  }
}

TEST_F(ExportTest, OddSizesArePaddedForFourTwoZeroAndSaySo) {
  // 333 x 201 true colour sits on a VESA screen with square pixels.
  fs::path in = Save("odd.flc", Fixture({"odd", 333, 201, 24}, 2));
  Outcome r = Flicpack({"export", in, "-o", At("odd.mp4"), "--scale", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("padded to 334x202"), std::string::npos) << r.err;
  DecodedVideo v = Decode(At("odd.mp4"));
  EXPECT_EQ(v.frames[0].picture.width, 334);
  EXPECT_EQ(v.frames[0].picture.height, 202);
  // Lossless WebM takes odd sizes as they are; lossy WebM is 4:2:0 as well.
  r = Flicpack({"export", in, "-o", At("odd.webm")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Decode(At("odd.webm")).frames[0].picture.width, 333);
  r = Flicpack({"export", in, "-o", At("lossy.webm"), "--quality", "30"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("padded"), std::string::npos) << r.err;
  EXPECT_EQ(Decode(At("lossy.webm")).pixel_format, "yuv420p");
}

// ---- failures ---------------------------------------------------------------------------

TEST_F(ExportTest, ADamagedFlicGivesTheFramesShownItsMessageAndExitOne) {
  enc::PictureSequence seq;
  seq.width = 320;
  seq.height = 200;
  seq.speed = 30;
  seq.palettes.push_back(enc::Palette{});
  for (int p = 0; p < 3; ++p) seq.pictures.push_back(std::vector<uint8_t>(320 * 200, uint8_t(p)));
  enc::Animation a = enc::AnimationFromPictures(seq);
  a.frames[1].chunks.push_back(enc::Chunk{enc::kBlack, {}});  // no decoder for it: play stops
  fs::path in = Save("stop.flc", enc::Write(a));
  for (const char* ext : {".png", ".mkv"}) {
    SCOPED_TRACE(ext);
    fs::path out = At(std::string("stop") + ext);
    Outcome r = Flicpack({"export", in, "-o", out});
    EXPECT_EQ(r.code, 1);
    // One line, the player's own words quoted in it.
    EXPECT_EQ(r.err.rfind("flicpack export: " + in.string() + ": the player stopped after 1 frame (\"", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Unrecognized chunk type"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    DecodedVideo v = Decode(out);
    EXPECT_EQ(v.frames.size(), 1u);
  }
}

TEST_F(ExportTest, WhatCannotBeWrittenIsOneLineAndNoFile) {
  // Wide enough that 64 times is too wide for any encoder.
  fs::path in = Save("small.flc", Fixture({"small", 300, 40, 8}, 2));
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {{"-o", "out.avi"}, 2, "out.avi: unknown format .avi"},
      {{"-o", "out", "--format", "flv"}, 2, "--format flv"},
      {{"-o", "out.png", "--quality", "20"}, 2, "--quality"},
      {{"-o", "out.mp4", "--quality", "99"}, 2, "--quality"},
      {{"-o", "-", "--format", "mp4"}, 2, "cannot be written into a stream"},
      {{"-o", "big.webp", "--scale", "64"}, 1, "larger than 16384 pixels"},
      {{"-o", "out.mkv", "--loop", "2"}, 2, "--loop applies to APNG, WebP and GIF"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export", in};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = Flicpack(args);
    SCOPED_TRACE(c.says);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // usage errors too
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Listing(), (std::vector<std::string>{"small.flc"}));
  }
}

// Files that the programs started in its lifetime may grow to at most `bytes`; a write
// past that fails with EFBIG rather than ending the program with SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limited = old_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    std::signal(SIGXFSZ, old_signal_);
    setrlimit(RLIMIT_FSIZE, &old_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = SIG_DFL;
};

TEST_F(ExportTest, AFullDiskIsReportedAsSuchAndLeavesNoFile) {
  // Once a write has failed, the muxers go on seeking and writing (MP4 also reading back
  // for its index in front): those fail on the closed file too, and must not hide why.
  fs::path in = Save("small.flc", Fixture({"small", 64, 40, 24}, 4));
  const std::string why = std::strerror(EFBIG);
  // The formats that go back into the file once it is written.
  for (const char* format : {"mp4", "webm", "mkv"}) {
    SCOPED_TRACE(format);
    const std::string out = std::string("out.") + format;
    ASSERT_EQ(Flicpack({"export", in, "-o", At(out), "--scale", "2"}).code, 0);
    const uintmax_t whole = fs::file_size(At(out));
    fs::remove(At(out));
    for (uintmax_t limit : {whole / 2, whole - 1}) {
      SCOPED_TRACE(limit);
      Outcome r;
      {
        FileSizeLimit limited(limit);
        r = Flicpack({"export", in, "-o", At(out), "--scale", "2"});
      }
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, "flicpack export: " + At(out).string() + ": " + why + "\n");
      EXPECT_EQ(Listing(), (std::vector<std::string>{"small.flc"}));
    }
  }
}

// x264 reports an allocation that fails while its encoder opens on stderr itself, past
// FFmpeg's log and its own log level: that too ends as flicpack's one line. The address
// space is limited in a shell for flicpack alone; the sanitizers' shadow memory takes more
// than any such limit.
TEST_F(ExportTest, AnEncoderOutOfMemoryIsOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address-space limit under the sanitizers";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "no address-space limit under the sanitizers";
#endif
#endif
  fs::path in = Save("wide.flc", Fixture({"wide", 320, 200, 8}, 2));
  // 5120x3200: more than the encoder's frames fit in 600 MB, while flicpack fits easily.
  auto p = flicrun::testing::RunWithoutDisplay(
      "/bin/sh", {"-c", "ulimit -v 600000 && exec \"$0\" \"$@\"", FLICPACK_EXE, "export", in.string(), "-o",
                  At("big.mp4").string(), "--scale", "16"},
      dir_);
  EXPECT_EQ(p.code, 1) << p.err;
  EXPECT_EQ(p.err.rfind("flicpack export: ", 0), 0u) << p.err;
  EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
  EXPECT_EQ(p.err.find("x264 ["), std::string::npos) << p.err;
  EXPECT_EQ(Listing(), (std::vector<std::string>{"wide.flc"}));
}

// The number of frames an APNG's animation control chunk announces, and the frame controls
// it holds.
std::pair<uint32_t, size_t> ApngFrameCounts(const fs::path& path) {
  std::string png = flicrun::testing::ReadWholeFile(path);
  size_t actl = png.find("acTL");
  uint32_t announced = 0;
  for (size_t k = 0; actl != std::string::npos && k < 4 && actl + 4 + k < png.size(); ++k)
    announced = announced << 8 | uint8_t(png[actl + 4 + k]);
  return {announced, flicrun::testing::StoredRectangles(path).size()};
}

TEST_F(ExportTest, AllButMp4StreamIntoAPipe) {
  std::vector<uint8_t> flic = Fixture({"small", 64, 40, 24}, 5);
  fs::path in = Save("small.flc", flic);
  for (const char* format : {"mkv", "webm", "webp", "apng"}) {
    SCOPED_TRACE(format);
    Outcome r = Flicpack({"export", in, "-o", "-", "--format", format});
    ASSERT_EQ(r.code, 0) << r.err;
    fs::path saved = Save(std::string("piped.") + format, std::vector<uint8_t>(r.out.begin(), r.out.end()));
    bool loops = std::string(format) == "webp" || std::string(format) == "apng";
    DecodedVideo v = Decode(saved);
    std::vector<Shown> pass = PlayerShows(flic);
    if (loops) {
      // The whole file is known before it goes out (WebP) or the number of frames is (APNG,
      // from the survey): the same as written into a file.
      ExpectSameTimeline(OneLoop(pass), v);
      continue;
    }
    // A video stream has no room for the end time of its last frame afterwards: the frames
    // and their starts are what counts.
    ASSERT_EQ(v.frames.size(), pass.size() - 1);  // pictures 1 and 2 are one frame
    for (size_t i = 0; i < v.frames.size(); ++i)
      EXPECT_EQ(v.frames[i].picture.rgb, pass[i < 2 ? i : i + 1].picture.rgb) << i;
  }
  // The frames browsers play are the ones announced, however they are cut: a part, one
  // picture (a still PNG), a passes ending on the first picture.
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--frames", "1-3"}, {"--frames", "2"},
                                          {"--passes", "3"}, {"--loop", "1"}}) {
    std::vector<std::string> args = {"export", in, "-o", "-", "--format", "apng"};
    args.insert(args.end(), extra.begin(), extra.end());
    SCOPED_TRACE(args.size() > 6 ? args[6] + " " + args[7] : "all");
    Outcome r = Flicpack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    fs::path piped = Save("piped.apng", std::vector<uint8_t>(r.out.begin(), r.out.end()));
    args[3] = At("file.apng").string();
    ASSERT_EQ(Flicpack(args).code, 0);
    EXPECT_TRUE(flicrun::testing::ReadWholeFile(piped) == flicrun::testing::ReadWholeFile(At("file.apng")))
        << "the APNG written into a pipe differs from the one written into a file";
    auto [announced, frames] = ApngFrameCounts(piped);
    if (frames > 1) EXPECT_EQ(announced, frames);
    else EXPECT_EQ(flicrun::testing::ReadWholeFile(piped).find("acTL"), std::string::npos);
  }
}

TEST_F(ExportTest, MkvAndWebmAreTheSameBytesEveryTime) {
  // Matroska would give each file random identifiers and the time it was written: two
  // exports of one animation would differ although they show the same.
  fs::path in = Save("small.flc", Fixture({"small", 64, 40, 8}, 3));
  for (std::vector<std::string> extra : {std::vector<std::string>{"--format", "mkv"}, {"--format", "webm"},
                                          {"--format", "webm", "--quality", "30"}}) {
    for (bool pipe : {false, true}) {
      SCOPED_TRACE(extra[1] + (extra.size() > 2 ? " lossy" : "") + (pipe ? " into a pipe" : ""));
      std::string written[2];
      for (int run = 0; run < 2; ++run) {
        fs::path out = At("run" + std::to_string(run));
        std::vector<std::string> args = {"export", in, "-o", pipe ? "-" : out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        Outcome r = Flicpack(args);
        ASSERT_EQ(r.code, 0) << r.err;
        written[run] = pipe ? r.out : flicrun::testing::ReadWholeFile(out);
      }
      ASSERT_FALSE(written[0].empty());
      EXPECT_TRUE(written[0] == written[1]) << "two exports differ";
    }
  }
}

// WebM's display width and height (the elements 0x54B0 and 0x54BA of its track, each with
// a size of one byte and a value of that many), or 0 where there are none.
std::pair<uint64_t, uint64_t> WebmDisplaySize(const std::string& bytes) {
  auto value = [&](const char* id) {
    const size_t at = bytes.find(id, 0, 2);
    if (at == std::string::npos || at + 3 > bytes.size()) return uint64_t(0);
    const size_t n = uint8_t(bytes[at + 2]) & 0x7F;
    uint64_t v = 0;
    for (size_t i = 0; i < n && at + 3 + i < bytes.size(); ++i) v = v << 8 | uint8_t(bytes[at + 3 + i]);
    return v;
  };
  return {value("\x54\xB0"), value("\x54\xBA")};
}

TEST_F(ExportTest, VideosOfThe320x200ScreenShowItsPixelsExactly5By6) {
  // Matroska says 4:3 outright; WebM has a display size in pixels, which must be the exact
  // one, not the width times 5/6 rounded.
  std::vector<uint8_t> vga = Fixture(kVga, 2);
  std::vector<uint8_t> small = Fixture({"small", 100, 60, 8}, 2);  // on the 320 x 200 screen
  std::vector<uint8_t> tiny = Fixture({"tiny", 48, 36, 8}, 2);
  struct Case {
    const std::vector<uint8_t>* flic;
    const char* format;
    std::vector<std::string> extra;
    std::pair<uint64_t, uint64_t> display = {};  // WebM's: the exact one nearest the picture's width
  };
  const Case cases[] = {
      {&vga, "webm", {}, {320, 240}},     {&vga, "mkv", {}},   {&vga, "webm", {"--scale", "2"}, {640, 480}},
      {&vga, "webm", {"--quality", "40"}, {320, 240}}, {&vga, "webm", {"--screen", "--scale", "3"}, {960, 720}},
      {&small, "webm", {}, {100, 72}},    {&small, "mkv", {"--scale", "2"}},
      {&tiny, "webm", {}, {50, 45}},  // 48 wide: 50 x 45 is nearer than 40 x 36
  };
  for (const Case& c : cases) {
    for (bool pipe : {false, true}) {
      SCOPED_TRACE(std::string(c.format) + (c.extra.empty() ? "" : " " + c.extra[0]) + (pipe ? " into a pipe" : ""));
      fs::path in = Save("in.flc", *c.flic);
      fs::path out = At(std::string("out.") + c.format);
      std::vector<std::string> args = {"export", in, "-o", pipe ? "-" : out.string(), "--format", c.format};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      Outcome r = Flicpack(args);
      ASSERT_EQ(r.code, 0) << r.err;
      if (pipe) Save(out.filename(), std::vector<uint8_t>(r.out.begin(), r.out.end()));
      DecodedVideo v = Decode(out);
      EXPECT_EQ(v.sar_num, 5);
      EXPECT_EQ(v.sar_den, 6);
      ASSERT_FALSE(v.frames.empty());
      if (c.display.first) {
        EXPECT_EQ(WebmDisplaySize(flicrun::testing::ReadWholeFile(out)), c.display);
      }
    }
  }
}

}  // namespace
