// `flicpack thumbnail` as a file manager runs it: which frame it shows, its size and shape,
// that it stops playing at the frame it shows, and that hostile files end cleanly within a
// bounded time and memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cases.h"
#include "commands/thumbnail.h"
#include "flic/raw_chunks.h"
#include "support/image_files.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
namespace enc = flicrun::encode;
using flicrun::Picture;

// Palette colours at 6-bit steps, so that the screen shows them exactly.
constexpr uint8_t kRed[3] = {252, 0, 0}, kGreen[3] = {0, 252, 0}, kBlue[3] = {0, 0, 252};

// An 8-bit animation whose picture i is one colour, palette[colours[i]]: 0 black, 1 red,
// 2 green, 3 blue, 4 and up greys.
enc::Animation Pictures(uint16_t width, uint16_t height, const std::vector<uint8_t>& colours,
                        bool fli = false) {
  enc::PictureSequence s;
  s.width = width;
  s.height = height;
  s.fli = fli;
  enc::Palette palette{};
  for (int c = 0; c < 3; ++c) {
    palette[3 + c] = kRed[c];
    palette[6 + c] = kGreen[c];
    palette[9 + c] = kBlue[c];
  }
  for (int i = 4; i < 256; ++i) palette[i * 3] = palette[i * 3 + 1] = palette[i * 3 + 2] = uint8_t(i & 0xFC);
  s.palettes = {palette};
  for (uint8_t c : colours) s.pictures.emplace_back(size_t(width) * height, c);
  return enc::AnimationFromPictures(s);
}

std::vector<uint8_t> Flic(uint16_t width, uint16_t height, const std::vector<uint8_t>& colours,
                          bool fli = false) {
  return enc::Write(Pictures(width, height, colours, fli));
}

class Thumbnail : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "flicpack-thumbnail-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  flicrun::testing::ProcessOutcome Run(const std::vector<uint8_t>& flic, const std::vector<std::string>& extra = {}) {
    flicrun::testing::Save(dir_ / "in.flc", flic);
    std::vector<std::string> args = {"thumbnail", (dir_ / "in.flc").string(), (dir_ / "out.png").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return flicrun::testing::RunWithoutDisplay(FLICPACK_EXE, args, dir_, 60);
  }
  Picture Output() const { return flicrun::testing::ReadPngFile(dir_ / "out.png"); }

  fs::path dir_;
};

bool Coloured(const Picture& p, const uint8_t rgb[3]) {
  if (p.rgb.empty()) return false;
  for (size_t i = 0; i < p.rgb.size(); i += 3)
    for (int c = 0; c < 3; ++c)
      if ((p.rgb[i + c] >= 128) != (rgb[c] >= 128)) return false;
  return true;
}

struct Shape {
  const char* name;
  uint16_t width, height;
  const char* size;
  uint16_t thumb_width, thumb_height;
};

// The 320x200 screen's pictures keep the 4:3 a monitor gave them; other screens have
// square pixels; nothing is enlarged past its own size.
TEST_F(Thumbnail, FitsTheSizeInTheShapeTheScreenShowed) {
  const Shape shapes[] = {
      {"320x200 at 4:3", 320, 200, "256", 256, 192},
      {"320x200 at 4:3, smaller", 320, 200, "64", 64, 48},
      {"320x200 at 4:3, never larger", 320, 200, "1024", 320, 240},
      {"a narrow picture on the 320x200 screen", 160, 100, "256", 160, 120},
      {"640x480, square pixels", 640, 480, "128", 128, 96},
      {"800x600, square pixels, tall", 300, 600, "100", 50, 100},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    auto r = Run(Flic(s.width, s.height, {1, 2}), {"--size", s.size});
    ASSERT_EQ(r.code, 0) << r.err;
    Picture p = Output();
    EXPECT_EQ(p.width, s.thumb_width);
    EXPECT_EQ(p.height, s.thumb_height);
    EXPECT_TRUE(Coloured(p, kRed)) << "the first frame";
  }
}

struct Choice {
  const char* name;
  std::vector<uint8_t> colours;  // picture by picture
  const uint8_t* shown;          // the colour of the thumbnail (nullptr: black)
};

TEST_F(Thumbnail, ShowsTheFirstFrameOrAThirdOfTheWayInWhenItIsBlack) {
  const Choice choices[] = {
      {"the first frame", {1, 2, 3, 2, 3, 2, 3, 2, 3}, kRed},
      {"black first: frame 3 of 9", {0, 0, 1, 2, 3, 1, 1, 1, 1}, kGreen},
      {"black first: frame 1 of 2", {0, 3}, kBlue},
      {"black throughout", {0, 0, 0, 0}, nullptr},
  };
  const uint8_t black[3] = {0, 0, 0};
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.name);
    auto r = Run(Flic(320, 200, c.colours));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Coloured(Output(), c.shown ? c.shown : black));
  }
}

// Frames past the one it shows are never decoded: damage after it changes nothing, and
// damage before it leaves the black first frame, which was all the player showed.
TEST_F(Thumbnail, PlaysOnlyUpToTheFrameItShows) {
  const uint8_t black[3] = {0, 0, 0};
  struct Damage {
    size_t frame;
    const uint8_t* shown;
  } damages[] = {{4, kGreen}, {8, kGreen}, {2, black}};
  for (const Damage& d : damages) {
    SCOPED_TRACE("damage in frame " + std::to_string(d.frame));
    // Pictures 0 to 8, of which the thumbnail shows 3 (9 / 3); the frame's first chunk
    // made a type the player stops on.
    enc::Animation a = Pictures(320, 200, {0, 1, 1, 2, 3, 3, 3, 3, 3});
    ASSERT_LT(d.frame, a.frames.size());
    if (a.frames[d.frame].chunks.empty()) a.frames[d.frame].chunks.push_back({});
    a.frames[d.frame].chunks[0].type = 99;
    auto r = Run(enc::Write(a));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Coloured(Output(), d.shown));
  }
}

// The player plays the frames up to the one shown, and not one more.
TEST(ThumbnailFrameOf, PlaysNoFrameAfterTheOneItShows) {
  struct Case {
    const char* name;
    std::vector<uint8_t> colours;
    uint32_t played;
  } cases[] = {
      {"the first frame", {1, 2, 3, 1, 2, 3, 1, 2, 3}, 1},
      {"black first: frame 3 of 9", {0, 0, 1, 2, 3, 1, 1, 1, 1}, 4},
      {"black first: frame 10 of 30", std::vector<uint8_t>(30, 0), 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> flic = Flic(320, 200, c.colours);
    flicpack::ThumbnailFrame shown = flicpack::ThumbnailFrameOf(flic, flicpack::Analyse(flic));
    ASSERT_TRUE(shown.picture);
    EXPECT_EQ(shown.frames_played, c.played);
    EXPECT_EQ(shown.message, "");
  }
}

TEST_F(Thumbnail, WritesToStandardOutput) {
  flicrun::testing::Save(dir_ / "in.fli", Flic(320, 200, {2, 3}, true));
  auto r = flicrun::testing::RunWithoutDisplay(FLICPACK_EXE, {"thumbnail", (dir_ / "in.fli").string(), "-", "-s", "32"}, dir_, 60);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_GT(r.out.size(), 8u);
  EXPECT_EQ(r.out.substr(1, 3), "PNG");
}

TEST_F(Thumbnail, RefusesWhatIsNoAnimationInOneLine) {
  auto r = Run(std::vector<uint8_t>(300, 'x'));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("flicpack thumbnail: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "out.png"));
}

// Every damaged sample and fuzz seed, the work-bound attacks included: a thumbnail or one
// line and exit code 1, never a signal or a sanitizer's report, within the alarm and (where
// the sanitizers do not reserve their shadow memory) 512 MiB of address space.
class HostileThumbnail : public ::testing::TestWithParam<flicrun::robust::Case> {};

TEST_P(HostileThumbnail, EndsCleanly) {
  std::string name = (fs::temp_directory_path() / "flicpack-thumbnail-XXXXXX").string();
  ASSERT_NE(mkdtemp(name.data()), nullptr);
  fs::path dir = name;
  flicrun::testing::Save(dir / "in.flc", GetParam().bytes);
  std::vector<std::string> args = {"thumbnail", (dir / "in.flc").string(), (dir / "out.png").string(), "--size", "128"};
#ifdef FLICRUN_SANITIZED
  auto r = flicrun::testing::RunWithoutDisplay(FLICPACK_EXE, args, dir, 120);
#else
  args.insert(args.begin(), {"-c", "ulimit -v 524288 && exec \"$0\" \"$@\"", FLICPACK_EXE});
  auto r = flicrun::testing::RunWithoutDisplay("/bin/sh", args, dir, 120);
#endif
  EXPECT_EQ(r.signal, 0) << r.err;
  if (r.code == 0) {
    Picture p = flicrun::testing::ReadPngFile(dir / "out.png");
    EXPECT_GT(p.width, 0);
    EXPECT_LE(std::max(p.width, p.height), 128);
  } else {
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("flicpack thumbnail: ", 0), 0u) << r.err;
  }
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
  if (GetParam().plays_through) {
    EXPECT_EQ(r.code, 0) << r.err;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Samples, HostileThumbnail, ::testing::ValuesIn(flicrun::robust::SampleCases()),
                         flicrun::robust::TestName);
INSTANTIATE_TEST_SUITE_P(Seeds, HostileThumbnail, ::testing::ValuesIn(flicrun::robust::SeedCases(true)),
                         flicrun::robust::TestName);

}  // namespace
