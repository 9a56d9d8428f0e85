// flicpack for game assets, as users run it: the timing a game used (--speed, --fps),
// whole folders at once, and a key colour made transparent in the exports.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "encode/flic_writer.h"
#include "support/image_files.h"
#include "support/process.h"
#include "video_decode.h"

namespace {

namespace fs = std::filesystem;
namespace enc = flicrun::encode;
using flicrun::testing::DecodedVideo;

struct Outcome {
  int code = -1;
  std::string out, err;
};

class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "flicpack-assets-XXXXXX").string();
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
    fs::create_directories(At(name).parent_path());
    flicrun::testing::Save(At(name), bytes);
    return At(name);
  }
  fs::path dir_;
};

// `pictures` 8-bit pictures of 32x24, each another, with one palette; `speed` as the
// header holds it (FLC: milliseconds). `seed` makes files of one batch differ.
std::vector<uint8_t> SmallFlic(int pictures = 3, uint16_t speed = 40, int seed = 0) {
  enc::PictureSequence seq;
  seq.width = 32;
  seq.height = 24;
  seq.depth = 8;
  seq.speed = speed;
  for (int p = 0; p < pictures; ++p) {
    std::vector<uint8_t> px(32 * 24);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 7 + size_t(p) * 31 + size_t(seed) * 13) % 200 + 1);
    seq.pictures.push_back(std::move(px));
  }
  enc::Palette palette{};
  for (int c = 0; c < 256; ++c) {
    palette[c * 3] = uint8_t(c);
    palette[c * 3 + 1] = uint8_t(255 - c);
    palette[c * 3 + 2] = uint8_t(c * 5);
  }
  seq.palettes.push_back(palette);
  return enc::Write(enc::AnimationFromPictures(seq));
}

// Every frame's delay of a GIF, in hundredths of a second.
std::vector<int> GifDelays(const fs::path& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return {};
  std::vector<int> delays;
  if (DGifSlurp(gif) == GIF_OK)
    for (int i = 0; i < gif->ImageCount; ++i) {
      GraphicsControlBlock gcb{};
      DGifSavedExtensionToGCB(gif, i, &gcb);
      delays.push_back(gcb.DelayTime);
    }
  DGifCloseFile(gif, &error);
  return delays;
}

int Sum(const std::vector<int>& v) {
  int t = 0;
  for (int x : v) t += x;
  return t;
}

// ---- timing -----------------------------------------------------------------------------

TEST_F(AssetsTest, SpeedAndFpsReplaceTheHeadersTimeInEveryExport) {
  // Three pictures and the ring frame: a video plays the four frames once, a looping
  // format holds the three pictures.
  fs::path in = Save("walk.flc", SmallFlic(3, 40));
  struct Case {
    std::vector<std::string> options;
    int64_t frame_ms;
  } cases[] = {
      {{}, 40}, {{"--speed", "90"}, 90}, {{"--fps", "8"}, 125}, {{"--fps", "30"}, 33}, {{"--speed", "1000"}, 1000}};
  for (const Case& c : cases) {
    std::string said = c.options.empty() ? "the header's" : c.options[0] + " " + c.options[1];
    SCOPED_TRACE(said);
    for (const char* ext : {".mkv", ".webp"}) {
      fs::path out = At(std::string("walk") + ext);
      std::vector<std::string> args = {"export", in, "-o", out};
      args.insert(args.end(), c.options.begin(), c.options.end());
      Outcome r = Flicpack(args);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      DecodedVideo v = std::string(ext) == ".webp" ? flicrun::testing::DecodeWebp(out) : flicrun::testing::DecodeVideo(out);
      EXPECT_EQ(v.TotalMs(), (std::string(ext) == ".mkv" ? 4 : 3) * c.frame_ms) << ext;
    }
    // GIF counts hundredths: 33 ms a frame is held as the player's time, to the hundredth.
    std::vector<std::string> args = {"gif", in, "-o", At("walk.gif")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(Flicpack(args).code, 0);
    std::vector<int> delays = GifDelays(At("walk.gif"));
    ASSERT_EQ(delays.size(), 3u);
    EXPECT_NEAR(Sum(delays) * 10, 3 * c.frame_ms, 10);
  }
  // A speed the player cannot hold in an export, and both at once, are usage errors.
  EXPECT_EQ(Flicpack({"gif", in, "-o", At("x.gif"), "--speed", "0"}).code, 2);
  EXPECT_EQ(Flicpack({"gif", in, "-o", At("x.gif"), "--speed", "50", "--fps", "20"}).code, 2);
  EXPECT_EQ(Flicpack({"gif", in, "-o", At("x.gif"), "--fps", "0"}).code, 2);
  EXPECT_FALSE(fs::exists(At("x.gif")));
}

TEST_F(AssetsTest, AHeaderSpeedOfZeroExportsAt70MsWithOneWarningUnlessTold) {
  fs::path in = Save("fast.flc", SmallFlic(3, 0));
  Outcome r = Flicpack({"export", in, "-o", At("fast.mkv")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("the header's speed is 0"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("70 ms"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(flicrun::testing::DecodeVideo(At("fast.mkv")).TotalMs(), 4 * 70);

  r = Flicpack({"gif", in, "-o", At("fast.gif"), "--speed", "20"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Sum(GifDelays(At("fast.gif"))), 3 * 2);

  // info says both: what the header gives and what an export will use.
  r = Flicpack({"info", in});
  EXPECT_NE(r.out.find("no wait between frames"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("at 70 ms a frame"), std::string::npos) << r.out;
}

TEST_F(AssetsTest, InfoShowsTheHeadersSpeedAndWhatTheChosenOneGives) {
  fs::path in = Save("walk.flc", SmallFlic(3, 40));
  Outcome r = Flicpack({"info", in, "--fps", "10"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("40 ms a frame, 25.00 frames a second"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("100 ms a frame (--fps 10)"), std::string::npos) << r.out;
  // A loop is the three frames after the first; the first pass has four.
  EXPECT_NE(r.out.find("0.300 s a loop (3 frames); the first pass 0.400 s"), std::string::npos) << r.out;
  r = Flicpack({"info", "--json", "--speed", "250", in});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"chosen_delay_ms\": 250"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"chosen_duration_ms\": {\"first_pass\": 1000, \"loop\": 750}"), std::string::npos) << r.out;
}

TEST_F(AssetsTest, EncodeTakesTheSpeedForEveryPicture) {
  fs::path in = Save("walk.flc", SmallFlic(3, 40));
  for (auto [option, value, ms] : {std::tuple{"--speed", "120", 120}, {"--fps", "12", 83}}) {
    SCOPED_TRACE(option);
    Outcome r = Flicpack({"encode", in, "-o", At("slow.flc"), option, value});
    ASSERT_EQ(r.code, 0) << r.err;
    r = Flicpack({"info", "--json", At("slow.flc")});
    EXPECT_NE(r.out.find("\"delay_ms\": " + std::to_string(ms)), std::string::npos) << r.out;
  }
  EXPECT_EQ(Flicpack({"encode", in, "-o", At("x.flc"), "--speed", "50", "--delay", "50"}).code, 2);
}

}  // namespace
