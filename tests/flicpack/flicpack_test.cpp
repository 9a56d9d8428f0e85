// flicpack and the player as a user runs them: real binaries, real files.
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encode/flic_writer.h"
#include "support/process.h"
#include "support/test_platform.h"

namespace {

namespace fs = std::filesystem;
namespace enc = flicrun::encode;

struct Outcome {
  int code = -1;
  std::string out, err;
};

using flicrun::testing::ReadWholeFile;

std::vector<uint8_t> Bytes(const fs::path& path) {
  std::string s = ReadWholeFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void Save(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              std::streamsize(bytes.size()));
}

class FlicpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/flicpack-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path At(const std::string& name) const { return dir_ / name; }

  // Runs a program with no display and no terminal, as a test machine has.
  Outcome Exec(const std::string& program, const std::vector<std::string>& args) {
    flicrun::testing::ProcessOutcome p = flicrun::testing::RunWithoutDisplay(program, args, dir_);
    return Outcome{p.signal ? 128 + p.signal : p.code, std::move(p.out), std::move(p.err)};
  }
  Outcome Flicpack(const std::vector<std::string>& args) { return Exec(FLICPACK_EXE, args); }

  // Names in the test directory, so that a test sees stray temporary files.
  std::vector<std::string> Listing(const fs::path& d) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

std::string Sample(const std::string& name) { return std::string(FLICRUN_SAMPLES) + "/" + name; }

// A small FLC: a palette and a byte-run picture, then `extra` frames of word deltas.
std::vector<uint8_t> SmallFlc(uint16_t width = 64, uint16_t height = 40, int pictures = 3) {
  enc::PictureSequence seq;
  seq.width = width;
  seq.height = height;
  seq.speed = 55;
  enc::Palette palette{};
  for (int i = 0; i < 256; ++i) palette[i * 3] = palette[i * 3 + 1] = uint8_t(i), palette[i * 3 + 2] = uint8_t(255 - i);
  seq.palettes.push_back(palette);
  for (int p = 0; p < pictures; ++p) {
    std::vector<uint8_t> px(size_t(width) * height);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + p * 40);
    seq.pictures.push_back(px);
  }
  return enc::Write(enc::AnimationFromPictures(seq));
}

flicrun::Picture ReadPng(const fs::path& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  flicrun::Picture p;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  image.format = PNG_FORMAT_RGB;
  p.width = uint16_t(image.width);
  p.height = uint16_t(image.height);
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) p = {};
  return p;
}

// What the core shows at each frame, played in-process on the test platform, attached to
// the player that flicpack attaches it to.
struct CoreRun {
  std::vector<flicrun::Picture> frames;
  std::string output;
};
CoreRun PlayInCore(const std::vector<uint8_t>& animation, std::vector<std::string> args) {
  flicrun::testing::TestPlatform t;
#ifdef FLICRUN_EXE
  t.dos.file = flicrun::testing::SelfPlayingFile(Bytes(FLICRUN_EXE), animation);
#else
  t.dos.file = flicrun::testing::SelfPlayingFile({}, animation);
#endif
  t.console.capture = true;
  t.RunPlayer(std::move(args));
  return {t.console.frames, t.console.output};
}

// ---- make and extract ----------------------------------------------------------------

TEST_F(FlicpackTest, MadeFilePlaysOnePassAndReportsItsTime) {
#ifndef FLICRUN_EXE
  GTEST_SKIP() << "the player is not built in this tree";
#else
  ASSERT_EQ(Flicpack({"demo", "-o", At("demo.flc")}).code, 0);
  Outcome made = Flicpack({"make", At("demo.flc"), "-o", At("demo"), "--player", FLICRUN_EXE});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(made.err, "");  // the demo draws no warning
  EXPECT_NE(fs::status(At("demo")).permissions() & fs::perms::owner_exec, fs::perms::none);
  Outcome played = Exec(At("demo"), {"/L1", "/S0", "/T"});
  EXPECT_EQ(played.code, 0) << played.err;
  EXPECT_EQ(played.out.rfind("timer=", 0), 0u) << played.out;
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"demo", "demo.flc"}));
#endif
}

TEST_F(FlicpackTest, PlayRunsThePlayerWithItsOptions) {
#ifndef FLICRUN_EXE
  GTEST_SKIP() << "the player is not built in this tree";
#else
  Save(At("a.flc"), SmallFlc());
  Outcome played = Flicpack({"play", At("a.flc"), "/L1", "/S0", "/T", "--player", FLICRUN_EXE});
  EXPECT_EQ(played.code, 0) << played.err;
  EXPECT_EQ(played.out.rfind("timer=", 0), 0u) << played.out;
  Outcome illegal = Flicpack({"play", At("a.flc"), "--player", FLICRUN_EXE, "-x"});
  EXPECT_EQ(illegal.out, "Illegal parameter: -x\n");
#endif
}

TEST_F(FlicpackTest, MakeTakesThePlayerBesideItselfOrTheOneBuiltWithIt) {
#ifndef FLICRUN_EXE
  GTEST_SKIP() << "the player is not built in this tree";
#else
  std::vector<uint8_t> anim = SmallFlc();
  Save(At("a.flc"), anim);
  // In the build tree: the player built with it.
  ASSERT_EQ(Flicpack({"make", At("a.flc"), "-o", At("built")}).code, 0);
  EXPECT_EQ(Bytes(At("built")), flicrun::testing::SelfPlayingFile(Bytes(FLICRUN_EXE), anim));
  // Installed: the two programs side by side, as make install puts them.
  fs::create_directory(At("bin"));
  fs::copy_file(FLICPACK_EXE, At("bin/flicpack"));
  std::vector<uint8_t> other = Bytes(FLICRUN_EXE);
  other.push_back(0);  // a player that differs from the built one
  Save(At("bin/flicrun"), other);
  fs::permissions(At("bin/flicrun"), fs::perms::owner_all);
  Outcome r = Exec(At("bin/flicpack"), {"make", At("a.flc"), "-o", At("installed")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Bytes(At("installed")), flicrun::testing::SelfPlayingFile(other, anim));
#endif
}

TEST_F(FlicpackTest, ExtractGivesBackTheAnimationByteForByte) {
  // Any program serves as the player for this: only its bytes are copied.
  for (const std::string& source : {Sample("2422.flc"), Sample("hopper.fli")}) {
    SCOPED_TRACE(source);
    Outcome made = Flicpack({"make", source, "-o", At("sp"), "--player", FLICPACK_EXE});
    ASSERT_EQ(made.code, 0) << made.err;
    ASSERT_EQ(Flicpack({"extract", At("sp"), "-o", At("back")}).code, 0);
    EXPECT_EQ(Bytes(At("back")), Bytes(source));
    // A self-playing file as the animation of make: its animation is taken, not the file.
    ASSERT_EQ(Flicpack({"make", At("sp"), "-o", At("sp2"), "--player", FLICPACK_EXE}).code, 0);
    EXPECT_EQ(Bytes(At("sp2")), Bytes(At("sp")));
    // The layout: player, animation, the animation's offset.
    std::vector<uint8_t> sp = Bytes(At("sp"));
    size_t player = fs::file_size(FLICPACK_EXE);
    ASSERT_EQ(sp.size(), player + fs::file_size(source) + 4);
    uint32_t offset = sp[sp.size() - 4] | sp[sp.size() - 3] << 8 | sp[sp.size() - 2] << 16 |
                      uint32_t(sp[sp.size() - 1]) << 24;
    EXPECT_EQ(offset, player);
  }
}

TEST_F(FlicpackTest, MakeWarnsAboutWhatThePlayerWillNotShow) {
  Outcome made = Flicpack({"make", Sample("hopper.fli"), "-o", At("sp"), "--player", FLICPACK_EXE});
  EXPECT_EQ(made.code, 0);
  EXPECT_NE(made.err.find("warning: "), std::string::npos);
  EXPECT_NE(made.err.find("ring frame"), std::string::npos) << made.err;
}

// ---- bad input ---------------------------------------------------------------------------

TEST_F(FlicpackTest, BadInputGivesAClearErrorAndNonZeroExit) {
  Save(At("text.flc"), std::vector<uint8_t>(300, 'x'));
  Save(At("a.flc"), SmallFlc());
  std::string missing = At("missing.flc"), text = At("text.flc"), good = At("a.flc");
  struct Case {
    std::vector<std::string> args;
    std::string says;  // a piece of the message on stderr
  };
  const std::vector<Case> cases = {
      {{"make", missing, "-o", At("o"), "--player", FLICPACK_EXE}, "No such file"},
      {{"make", text, "-o", At("o"), "--player", FLICPACK_EXE}, "not a GIF, PNG or FLI/FLC file"},
      {{"make", good, "-o", At("o"), "--player", missing}, "No such file"},
      {{"make", good, "-o", good, "--player", FLICPACK_EXE}, "refusing to overwrite"},
      {{"make", good}, "--output is required"},
      {{"play", missing}, "No such file"},
      {{"play", text, "--player", FLICPACK_EXE}, "not a FLI/FLC animation"},
      {{"info", missing}, "No such file"},
      {{"info", text}, "not a FLI/FLC animation"},
      {{"info", dir_}, "is a directory"},
      {{"frames", missing, "-o", At("f")}, "No such file"},
      {{"frames", text, "-o", At("f")}, "not a FLI/FLC animation"},
      {{"frames", good, "-o", good}, "not a directory"},
      {{"frames", good, "-o", At("f"), "--passes", "0"}, "passes"},
      {{"gif", missing, "-o", At("g.gif")}, "No such file"},
      {{"gif", text, "-o", At("g.gif")}, "not a FLI/FLC animation"},
      {{"gif", good, "-o", good}, "refusing to overwrite"},
      {{"extract", good, "-o", At("x")}, "not a self-playing file"},
      {{"extract", missing, "-o", At("x")}, "No such file"},
      {{"demo", "-o", At("no/such/dir/demo.flc")}, "cannot create"},
      {{"demo"}, "--output is required"},
      {{"unknown"}, ""},
      {{}, "subcommand"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Outcome r = Flicpack(c.args);
    EXPECT_NE(r.code, 0);
    EXPECT_FALSE(r.err.empty());
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Nothing was written, not even a temporary file, and the inputs are unchanged.
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"a.flc", "text.flc"}));
  EXPECT_EQ(Bytes(At("a.flc")), SmallFlc());
}

TEST_F(FlicpackTest, HelpOnTheToolAndEverySubcommand) {
  Outcome top = Flicpack({"--help"});
  EXPECT_EQ(top.code, 0);
  for (const char* sub : {"make", "play", "info", "frames", "gif", "extract", "demo"}) {
    EXPECT_NE(top.out.find(sub), std::string::npos) << sub;
    Outcome r = Flicpack({sub, "--help"});
    EXPECT_EQ(r.code, 0) << sub;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << sub;
  }
}

// ---- info ----------------------------------------------------------------------------------

TEST_F(FlicpackTest, InfoDescribesTheAnimationAndTheScreen) {
  Outcome text = Flicpack({"info", Sample("2422.flc")});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("320x200, depth 8"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("171 ms a frame"), std::string::npos);
  EXPECT_NE(text.out.find("VGA mode 13h"), std::string::npos);
  EXPECT_NE(text.out.find("warnings:     none"), std::string::npos);
  Outcome json = Flicpack({"info", Sample("hopper.fli"), "--json"});
  ASSERT_EQ(json.code, 0);
  for (const char* piece : {"\"frame_count\": 1,", "\"width\": 128,", "\"delay_ms\": 40,",
                            "\"ring_frame\": false,", "\"kind\": \"vga\"", "\"y\": 36",
                            "\"chunk_types\": {\"4\": 1, \"15\": 1}"})
    EXPECT_NE(json.out.find(piece), std::string::npos) << piece << "\n" << json.out;
  // How the first pass ends is the player's own doing.
  CoreRun core = PlayInCore(Bytes(Sample("hopper.fli")), {"/L1"});
  std::string pass = "\"first_pass\": {\"frames\": " + std::to_string(core.frames.size()) +
                     ", \"stops\": " + (core.output.empty() ? "false" : "true");
  EXPECT_NE(json.out.find(pass), std::string::npos) << pass << "\n" << json.out;
}

TEST_F(FlicpackTest, InfoWarnsAboutChunksAndSizesThePlayerStopsOn) {
  enc::Animation a;
  a.width = 320;
  a.height = 200;
  a.frames.resize(2);
  a.frames[0].chunks.push_back(enc::Chunk{enc::kBlack, {}});
  Save(At("black.flc"), enc::Write(a));
  Outcome r = Flicpack({"info", At("black.flc")});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("type 13 (black) has no decoder on the 320x200 screen"), std::string::npos) << r.out;

  a.frames[0].chunks.clear();
  a.width = 2000;
  Save(At("wide.flc"), enc::Write(a));
  r = Flicpack({"info", At("wide.flc")});
  EXPECT_NE(r.out.find("no screen mode"), std::string::npos) << r.out;

  a.width = 320;
  a.frames[1].magic = 0x1234;
  Save(At("magic.flc"), enc::Write(a));
  r = Flicpack({"info", At("magic.flc")});
  EXPECT_NE(r.out.find("magic 0x1234 is not 0xF1FA"), std::string::npos) << r.out;
}

// ---- frames and gif --------------------------------------------------------------------------

TEST_F(FlicpackTest, FramesAreWhatTheCoreShows) {
  // The two samples, and a one-bit animation (two colours: packed PNG rows).
  enc::PictureSequence one_bit;
  one_bit.width = 512;
  one_bit.height = 400;
  one_bit.depth = 1;
  for (int p = 0; p < 2; ++p) {
    std::vector<uint8_t> px(512 * 400);
    for (size_t i = 0; i < px.size(); ++i) px[i] = ((i / 512 + i % 512 / 3 + p) / 5) & 1;
    one_bit.pictures.push_back(enc::PackOneBit(px, 512, 400));
  }
  Save(At("one-bit.flc"), enc::Write(enc::AnimationFromPictures(one_bit)));
  for (const std::string& source : {Sample("2422.flc"), Sample("hopper.fli"), std::string(At("one-bit.flc"))}) {
    for (bool no_cache : {false, true}) {
      SCOPED_TRACE(source + (no_cache ? " --no-cache" : ""));
      std::vector<uint8_t> anim = Bytes(source);
      std::vector<std::string> args{"/L2"};
      if (no_cache) args.push_back("/NOXMS");
      CoreRun core = PlayInCore(anim, args);
      ASSERT_FALSE(core.frames.empty());

      fs::path out = At(fs::path(source).stem().string() + (no_cache ? "-nocache" : "-cache"));
      std::vector<std::string> cmd{"frames", source, "-o", out, "--passes", "2"};
      if (no_cache) cmd.push_back("--no-cache");
      Outcome r = Flicpack(cmd);
      EXPECT_EQ(r.code, core.output.empty() ? 0 : 1) << r.err;
      if (!core.output.empty()) {
        EXPECT_NE(r.err.find(core.output), std::string::npos) << r.err;
      }
      ASSERT_EQ(Listing(out).size(), core.frames.size());
      for (size_t i = 0; i < core.frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%05u.png", unsigned(i));
        flicrun::Picture png = ReadPng(out / name);
        ASSERT_EQ(png.width, core.frames[i].width) << name;
        ASSERT_EQ(png.height, core.frames[i].height) << name;
        ASSERT_TRUE(png.rgb == core.frames[i].rgb) << name;
      }
    }
  }
}

TEST_F(FlicpackTest, CropKeepsThePictureWhereThePlayerDrawsIt) {
  // 128x128 on the 320x200 screen: drawn from the left edge, 36 lines down.
  Outcome r = Flicpack({"frames", Sample("hopper.fli"), "-o", At("f"), "--crop"});
  flicrun::Picture cropped = ReadPng(At("f") / "00000.png");
  EXPECT_EQ(cropped.width, 128);
  EXPECT_EQ(cropped.height, 128);
  CoreRun core = PlayInCore(Bytes(Sample("hopper.fli")), {"/L1"});
  ASSERT_FALSE(core.frames.empty());
  const flicrun::Picture& full = core.frames[0];
  for (int y = 0; y < 128; ++y)
    ASSERT_EQ(0, std::memcmp(&cropped.rgb[size_t(y) * 128 * 3], &full.rgb[size_t(y + 36) * 320 * 3],
                             128 * 3)) << "line " << y;
}

struct GifFile {
  int frames = -1, width = 0, height = 0;
  std::vector<int> delays;
  bool loops = false;
};
GifFile ReadGif(const fs::path& path) {
  GifFile g;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return g;
  if (DGifSlurp(gif) == GIF_OK) {
    g.frames = gif->ImageCount;
    g.width = gif->SWidth;
    g.height = gif->SHeight;
    for (int i = 0; i < gif->ImageCount; ++i) {
      GraphicsControlBlock gcb;
      if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) g.delays.push_back(gcb.DelayTime);
      const SavedImage& im = gif->SavedImages[i];
      for (int e = 0; e < im.ExtensionBlockCount; ++e)
        if (im.ExtensionBlocks[e].Function == APPLICATION_EXT_FUNC_CODE &&
            im.ExtensionBlocks[e].ByteCount == 11 &&
            std::memcmp(im.ExtensionBlocks[e].Bytes, "NETSCAPE2.0", 11) == 0)
          g.loops = true;
    }
  }
  DGifCloseFile(gif, &error);
  return g;
}

TEST_F(FlicpackTest, DirectColourPicturesAreCroppedOnTheVesaScreenAndQuantizedInTheGif) {
  // 600x400 hi-colour: the 640x480 15-bit mode, OriginX 40 bytes = 20 pixels, OriginY 40.
  enc::PictureSequence seq;
  seq.width = 600;
  seq.height = 400;
  seq.depth = 16;
  seq.speed = 30;
  for (int p = 0; p < 2; ++p) {
    std::vector<uint8_t> px(600 * 400 * 2);
    for (size_t i = 0; i < px.size() / 2; ++i) {
      uint16_t v = uint16_t(i * 13 + p * 999);
      px[i * 2] = uint8_t(v);
      px[i * 2 + 1] = uint8_t(v >> 8 & 0x7F);
    }
    seq.pictures.push_back(px);
  }
  std::vector<uint8_t> anim = enc::Write(enc::AnimationFromPictures(seq));
  Save(At("hi.flc"), anim);
  Outcome r = Flicpack({"frames", At("hi.flc"), "-o", At("f"), "--crop"});
  ASSERT_EQ(r.code, 0) << r.err;
  CoreRun core = PlayInCore(anim, {"/L1"});
  ASSERT_EQ(core.frames.size(), 3u);
  ASSERT_EQ(Listing(At("f")).size(), 3u);
  for (int i = 0; i < 3; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.png", i);
    flicrun::Picture cropped = ReadPng(At("f") / name);
    ASSERT_EQ(cropped.width, 600);
    ASSERT_EQ(cropped.height, 400);
    const flicrun::Picture& full = core.frames[i];
    ASSERT_EQ(full.width, 640);
    for (int y = 0; y < 400; ++y)
      ASSERT_EQ(0, std::memcmp(&cropped.rgb[size_t(y) * 600 * 3],
                               &full.rgb[(size_t(y + 40) * 640 + 20) * 3], 600 * 3))
          << name << " line " << y;
  }
  r = Flicpack({"gif", At("hi.flc"), "-o", At("hi.gif")});
  ASSERT_EQ(r.code, 0) << r.err;
  GifFile g = ReadGif(At("hi.gif"));
  EXPECT_EQ(g.frames, 3);
  EXPECT_EQ(g.width, 640);
  EXPECT_EQ(g.delays, std::vector<int>(3, 3));
}

TEST_F(FlicpackTest, GifHasEveryFrameWithThePlayersDelays) {
  Outcome r = Flicpack({"gif", Sample("2422.flc"), "-o", At("a.gif")});
  ASSERT_EQ(r.code, 0) << r.err;
  GifFile g = ReadGif(At("a.gif"));
  EXPECT_EQ(g.frames, 28);  // 27 frames and the ring frame
  EXPECT_EQ(g.width, 320);
  EXPECT_EQ(g.height, 200);
  EXPECT_TRUE(g.loops);
  EXPECT_EQ(g.delays, std::vector<int>(28, 17));  // 171 ms

  // Two passes of an FLI at speed 5 (71 ms): 4 + 3 frames of 7 centiseconds.
  enc::PictureSequence seq;
  seq.fli = true;
  seq.width = 32;
  seq.height = 20;
  seq.speed = 5;
  seq.palettes.push_back(enc::Palette{});
  for (int p = 0; p < 3; ++p) seq.pictures.push_back(std::vector<uint8_t>(32 * 20, uint8_t(p)));
  Save(At("b.fli"), enc::Write(enc::AnimationFromPictures(seq)));
  r = Flicpack({"gif", At("b.fli"), "-o", At("b.gif"), "--passes", "2", "--crop"});
  ASSERT_EQ(r.code, 0) << r.err;
  g = ReadGif(At("b.gif"));
  EXPECT_EQ(g.frames, 7);
  EXPECT_EQ(g.width, 32);
  EXPECT_EQ(g.height, 20);
  EXPECT_EQ(g.delays, std::vector<int>(7, 7));
}

TEST_F(FlicpackTest, AStoppingPlayerLeavesTheFramesSoFarAndItsMessage) {
  // Frame 1 carries a chunk type the player has no decoder for.
  enc::Animation a = enc::AnimationFromPictures([] {
    enc::PictureSequence seq;
    seq.width = 320;
    seq.height = 200;
    seq.palettes.push_back(enc::Palette{});
    for (int p = 0; p < 3; ++p) seq.pictures.push_back(std::vector<uint8_t>(320 * 200, uint8_t(p)));
    return seq;
  }());
  a.frames[1].chunks.push_back(enc::Chunk{enc::kBlack, {}});
  std::vector<uint8_t> anim = enc::Write(a);
  Save(At("stop.flc"), anim);
  CoreRun core = PlayInCore(anim, {"/L1"});
  ASSERT_EQ(core.frames.size(), 1u);
  ASSERT_FALSE(core.output.empty());

  Outcome r = Flicpack({"frames", At("stop.flc"), "-o", At("f")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(core.output), std::string::npos) << r.err;
  EXPECT_EQ(Listing(At("f")), std::vector<std::string>{"00000.png"});
  r = Flicpack({"gif", At("stop.flc"), "-o", At("stop.gif")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(ReadGif(At("stop.gif")).frames, 1);
}

TEST_F(FlicpackTest, AnInterruptedExportLeavesNoFileBehind) {
  ASSERT_EQ(Flicpack({"demo", "-o", At("demo.flc")}).code, 0);
  fs::create_directory(At("out"));
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0), dup2(null, 1), dup2(null, 2);
      execl(FLICPACK_EXE, FLICPACK_EXE, "gif", At("demo.flc").c_str(), "-o",
            At("out/demo.gif").c_str(), "--passes", "1000000", nullptr);
      _exit(127);
    }
    // Once the GIF is being written (its temporary file exists), interrupt the export.
    bool writing = false;
    for (int i = 0; i < 500 && !writing; ++i) {
      writing = !Listing(At("out")).empty();
      if (!writing) usleep(10000);
    }
    EXPECT_TRUE(writing);
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(Listing(At("out")), std::vector<std::string>{});
  }
}

TEST_F(FlicpackTest, DemoIsAnFlcWithPaletteByteRunAndDeltaFrames) {
  ASSERT_EQ(Flicpack({"demo", "-o", At("demo.flc")}).code, 0);
  Outcome r = Flicpack({"info", At("demo.flc"), "--json"});
  for (const char* piece : {"\"type\": \"FLC\"", "\"width\": 320,", "\"height\": 200,",
                            "\"ring_frame\": true,", "\"warnings\": []", "\"4\": ", "\"7\": ",
                            "\"15\": 1"})
    EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
  CoreRun core = PlayInCore(Bytes(At("demo.flc")), {"/L1"});
  EXPECT_EQ(core.output, "");
  EXPECT_GE(core.frames.size(), 50u);
  EXPECT_TRUE(core.frames.front().rgb == core.frames.back().rgb);  // the ring frame closes the loop
  EXPECT_FALSE(core.frames[0].rgb == core.frames[1].rgb);
}

}  // namespace
