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
    Outcome made = Flicpack({"make", source, "-o", At("sp"), "--player", FLICPACK_EXE, "--force"});
    ASSERT_EQ(made.code, 0) << made.err;
    ASSERT_EQ(Flicpack({"extract", At("sp"), "-o", At("back")}).code, 0);
    EXPECT_EQ(Bytes(At("back")), Bytes(source));
    // A self-playing file as the animation of make: its animation is taken, not the file.
    ASSERT_EQ(Flicpack({"make", At("sp"), "-o", At("sp2"), "--player", FLICPACK_EXE, "--force"}).code, 0);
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
  Outcome made = Flicpack({"make", Sample("hopper.fli"), "-o", At("sp"), "--player", FLICPACK_EXE, "--force"});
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
    int code;          // 2 for a usage error, 1 for any other failure
    std::string says;  // the message on stderr begins "flicpack SUBCOMMAND: " and holds this
  };
  const std::vector<Case> cases = {
      {{"make", missing, "-o", At("o"), "--player", FLICPACK_EXE}, 1, "No such file"},
      {{"make", text, "-o", At("o"), "--player", FLICPACK_EXE, "--force"}, 1, "not a FLI/FLC animation"},
      {{"make", good, "-o", At("o"), "--player", missing}, 1, "No such file"},
      {{"make", good, "-o", good, "--player", FLICPACK_EXE}, 1, "refusing to overwrite"},
      {{"make", good}, 2, "--output is required"},
      {{"make", good, "-o", At("o"), "--bogus"}, 2, "--bogus"},
      {{"play", missing}, 1, "No such file"},
      {{"play", text, "--player", FLICPACK_EXE}, 1, "not a FLI/FLC animation"},
      {{"info", missing}, 1, "No such file"},
      {{"info", text}, 1, "not a FLI/FLC animation"},
      {{"info", dir_}, 1, "is a directory"},
      {{"info"}, 2, "ANIMATION is required"},
      {{"frames", missing, "-o", At("f")}, 1, "No such file"},
      {{"frames", text, "-o", At("f")}, 1, "not a FLI/FLC animation"},
      {{"frames", good, "-o", good}, 1, "not a directory"},
      {{"frames", good, "-o", At("f"), "--passes", "0"}, 2, "passes"},
      {{"frames", good, "-o", At("f"), "--passes", "many"}, 2, "passes"},
      {{"gif", missing, "-o", At("g.gif")}, 1, "No such file"},
      {{"gif", text, "-o", At("g.gif")}, 1, "not a FLI/FLC animation"},
      {{"gif", good, "-o", good}, 1, "refusing to overwrite"},
      {{"gif", good, "-o", At("g.gif"), "--frames", "3-1"}, 2, "--frames 3-1"},
      {{"gif", good, "-o", At("g.gif"), "--frames", "x"}, 2, "--frames x"},
      {{"gif", good, "-o", At("g.gif"), "--frames", "40-"}, 1, "fewer frames"},
      {{"gif", good, "-o", At("g.gif"), "--scale", "0"}, 2, "scale"},
      {{"extract", good, "-o", At("x")}, 1, "not a self-playing file"},
      {{"extract", missing, "-o", At("x")}, 1, "No such file"},
      {{"demo", "-o", At("no/such/dir/demo.flc")}, 1, "cannot create"},
      {{"demo"}, 2, "--output is required"},
      {{"help", "nothing"}, 2, "no subcommand 'nothing'"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Outcome r = Flicpack(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err.rfind("flicpack " + c.args[0] + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // No subcommand, or one that does not exist: the tool's own usage error.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                std::vector<std::string>{"unknown"}}) {
    Outcome r = Flicpack(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("flicpack: ", 0), 0u) << r.err;
  }
  // Nothing was written, not even a temporary file, and the inputs are unchanged.
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"a.flc", "text.flc"}));
  EXPECT_EQ(Bytes(At("a.flc")), SmallFlc());
}

TEST_F(FlicpackTest, HelpOnTheToolAndEverySubcommand) {
  Outcome top = Flicpack({"--help"});
  EXPECT_EQ(top.code, 0);
  EXPECT_EQ(top.out.rfind("flicpack: ", 0), 0u) << top.out;
  EXPECT_NE(top.out.find("Usage: flicpack [OPTIONS] SUBCOMMAND"), std::string::npos) << top.out;
  EXPECT_EQ(top.out.find(FLICPACK_EXE), std::string::npos) << "no build path in the usage";
  EXPECT_EQ(Flicpack({"help"}).out, top.out);
  for (const char* sub : {"make", "play", "info", "frames", "gif", "extract", "demo"}) {
    SCOPED_TRACE(sub);
    EXPECT_NE(top.out.find(sub), std::string::npos);
    Outcome r = Flicpack({sub, "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.find("Usage: flicpack " + std::string(sub) + " "), r.out.find("Usage:")) << r.out;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos);
    EXPECT_NE(r.out.find("Example:\n  flicpack " + std::string(sub)), std::string::npos) << r.out;
    for (const char* noise : {"UINT", "TEXT", "INT in", "REQUIRED", ":{"})
      EXPECT_EQ(r.out.find(noise), std::string::npos) << noise << "\n" << r.out;
    Outcome help = Flicpack({"help", sub});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, r.out);
  }
  EXPECT_NE(Flicpack({"frames", "--help"}).out.find("--passes N (default 1)"), std::string::npos);
}

// ---- info ----------------------------------------------------------------------------------

TEST_F(FlicpackTest, InfoDescribesTheAnimationAndTheScreen) {
  Outcome text = Flicpack({"info", Sample("2422.flc")});
  ASSERT_EQ(text.code, 0) << text.err;
  for (const char* piece :
       {"320x200, depth 8", "171 ms a frame, 5.85 frames a second",
        "4.617 s a loop (27 frames); the first pass 4.788 s (28 frames)", "VGA mode 13h",
        "warnings:     none", "aspect:       6:5", "created:      1994-06-09 19:44:14 UTC",
        "prefix record (0xF100) at offset 128, 2778 bytes",
        "28 in the file; the header says 27 and a ring frame (present)"})
    EXPECT_NE(text.out.find(piece), std::string::npos) << piece << "\n" << text.out;
  // hopper has no ring frame: the player reads past the end, so info fails the file.
  Outcome json = Flicpack({"info", Sample("hopper.fli"), "--json"});
  EXPECT_EQ(json.code, 1);
  for (const char* piece : {"\"frame_count\": 1,", "\"width\": 128,", "\"delay_ms\": 40,",
                            "\"ring_frame\": false,", "\"kind\": \"vga\"", "\"y\": 36",
                            "\"bytes_per_line\": 320", "\"frames_in_file\": 1,",
                            "\"plays_whole\": false", "\"why\": \"the file is damaged at offset 128",
                            "{\"type\": 4, \"name\": \"palette, 8-bit components\", \"count\": 1}"})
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
  EXPECT_EQ(r.code, 1);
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
  EXPECT_EQ(g.frames, 2);  // the ring frame is the loop back to the first
  EXPECT_EQ(g.width, 640);
  EXPECT_EQ(g.delays, std::vector<int>(2, 3));
}

// The pictures a viewer shows, frame by frame, with each frame's delay.
struct ShownGif {
  std::vector<flicrun::Picture> pictures;
  std::vector<int> delays;
  bool global_table = false;
  int local_tables = 0;
  int transparent_frames = 0;
  int loop = -1;  // the loop extension's count; -1 without one
};
ShownGif ShowGif(const fs::path& path) {
  ShownGif shown;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return shown;
  if (DGifSlurp(gif) != GIF_OK) {
    DGifCloseFile(gif, &error);
    return shown;
  }
  shown.global_table = gif->SColorMap != nullptr;
  flicrun::Picture canvas;
  canvas.width = uint16_t(gif->SWidth);
  canvas.height = uint16_t(gif->SHeight);
  canvas.rgb.assign(size_t(canvas.width) * canvas.height * 3, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& im = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &gcb);
    for (int e = 0; e < im.ExtensionBlockCount; ++e)
      if (im.ExtensionBlocks[e].Function == APPLICATION_EXT_FUNC_CODE &&
          im.ExtensionBlocks[e].ByteCount == 11 && e + 1 < im.ExtensionBlockCount &&
          std::memcmp(im.ExtensionBlocks[e].Bytes, "NETSCAPE2.0", 11) == 0) {
        const ExtensionBlock& sub = im.ExtensionBlocks[e + 1];
        shown.loop = sub.Bytes[1] | sub.Bytes[2] << 8;
      }
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
    if (im.ImageDesc.ColorMap) ++shown.local_tables;
    if (gcb.TransparentColor != NO_TRANSPARENT_COLOR) ++shown.transparent_frames;
    const GifImageDesc& d = im.ImageDesc;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        int index = im.RasterBits[y * d.Width + x];
        if (index == gcb.TransparentColor) continue;
        const GifColorType& c = map->Colors[index];
        uint8_t* px = &canvas.rgb[(size_t(d.Top + y) * canvas.width + d.Left + x) * 3];
        px[0] = c.Red, px[1] = c.Green, px[2] = c.Blue;
      }
    shown.pictures.push_back(canvas);
    shown.delays.push_back(gcb.DelayTime);
  }
  DGifCloseFile(gif, &error);
  return shown;
}

TEST_F(FlicpackTest, GifLoopsThroughWhatThePlayerShowsWithItsTiming) {
  // 2422: 27 frames and the ring frame, 171 ms each, some pictures shown twice in a row.
  Outcome r = Flicpack({"gif", Sample("2422.flc"), "-o", At("a.gif")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ShownGif g = ShowGif(At("a.gif"));
  CoreRun core = PlayInCore(Bytes(Sample("2422.flc")), {"/L1"});
  ASSERT_EQ(core.frames.size(), 28u);
  ASSERT_TRUE(core.frames.back().rgb == core.frames.front().rgb);
  // Frames 0 to 26 with identical neighbours merged; the ring frame is the loop itself.
  std::vector<flicrun::Picture> merged;
  std::vector<int> shown_for;  // frames of 171 ms
  for (size_t i = 0; i + 1 < core.frames.size(); ++i) {
    if (!merged.empty() && merged.back().rgb == core.frames[i].rgb) {
      ++shown_for.back();
    } else {
      merged.push_back(core.frames[i]);
      shown_for.push_back(1);
    }
  }
  EXPECT_LT(merged.size(), 27u);
  ASSERT_EQ(g.pictures.size(), merged.size());
  EXPECT_EQ(g.loop, 0);
  EXPECT_TRUE(g.global_table);
  EXPECT_EQ(g.local_tables, 0);
  int frames_so_far = 0, hundredths = 0;
  for (size_t i = 0; i < merged.size(); ++i) {
    EXPECT_TRUE(g.pictures[i].rgb == merged[i].rgb) << "frame " << i;
    // The remainder is carried: after each frame the total is the player's, rounded.
    frames_so_far += shown_for[i];
    hundredths += g.delays[i];
    EXPECT_EQ(hundredths, (frames_so_far * 171 + 5) / 10) << "frame " << i;
  }
}

TEST_F(FlicpackTest, GifDelaysCarryTheRemainderAndOptionsShapeTheLoop) {
  // Two passes of an FLI at speed 5 (71 ms): 0 1 2 ring 1 2 ring, the last ring dropped.
  enc::PictureSequence seq;
  seq.fli = true;
  seq.width = 32;
  seq.height = 20;
  seq.speed = 5;
  enc::Palette palette{};
  for (int i = 0; i < 256; ++i) palette[i * 3] = uint8_t(i);
  seq.palettes.push_back(palette);
  for (int p = 0; p < 3; ++p) seq.pictures.push_back(std::vector<uint8_t>(32 * 20, uint8_t(p * 60)));
  Save(At("b.fli"), enc::Write(enc::AnimationFromPictures(seq)));
  Outcome r = Flicpack({"gif", At("b.fli"), "-o", At("b.gif"), "--passes", "2", "--crop"});
  ASSERT_EQ(r.code, 0) << r.err;
  ShownGif g = ShowGif(At("b.gif"));
  EXPECT_EQ(g.pictures.size(), 6u);
  EXPECT_EQ(g.pictures[0].width, 32);
  EXPECT_EQ(g.delays, (std::vector<int>{7, 7, 7, 7, 8, 7}));  // 71, 142, ... 426 ms

  struct Case {
    std::vector<std::string> extra;
    size_t frames;
    int loop;
    uint16_t width;
  };
  for (const Case& c : std::vector<Case>{{{"--loop", "1"}, 4, -1, 320},  // once: ends on the ring
                                         {{"--loop", "3"}, 3, 2, 320},   // 2 repeats after the first
                                         {{"--frames", "1-2"}, 2, 0, 320},
                                         {{"--frames", "2"}, 1, 0, 320},
                                         {{"--scale", "2", "--crop"}, 3, 0, 64},
                                         {{"--no-cache"}, 3, 0, 320}}) {
    std::vector<std::string> args{"gif", At("b.fli"), "-o", At("c.gif")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    SCOPED_TRACE(args[4]);
    r = Flicpack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    g = ShowGif(At("c.gif"));
    EXPECT_EQ(g.pictures.size(), c.frames);
    EXPECT_EQ(g.loop, c.loop);
    ASSERT_FALSE(g.pictures.empty());
    EXPECT_EQ(g.pictures[0].width, c.width);
  }
  // Scaled: every pixel four times.
  r = Flicpack({"gif", At("b.fli"), "-o", At("s.gif"), "--scale", "2", "--crop", "--frames", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  g = ShowGif(At("s.gif"));
  ASSERT_EQ(g.pictures.size(), 1u);
  EXPECT_EQ(g.pictures[0].height, 40);
  for (size_t i = 0; i < g.pictures[0].rgb.size(); i += 3)
    ASSERT_EQ(g.pictures[0].rgb[i], g.pictures[0].rgb[0]) << i;
}

TEST_F(FlicpackTest, GifFasterThanBrowsersShowGetsTwoHundredthsAndAWarning) {
  enc::PictureSequence seq;
  seq.width = 16;
  seq.height = 16;
  seq.speed = 10;  // 10 ms
  enc::Palette grey{};
  for (int i = 0; i < 256 * 3; ++i) grey[i] = uint8_t(i / 3);
  seq.palettes.push_back(grey);
  for (int p = 0; p < 4; ++p) seq.pictures.push_back(std::vector<uint8_t>(256, uint8_t(p * 50 + 10)));
  Save(At("fast.flc"), enc::Write(enc::AnimationFromPictures(seq)));
  Outcome r = Flicpack({"gif", At("fast.flc"), "-o", At("fast.gif")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("flicpack gif: warning: the GIF plays slower than the player", 0), 0u) << r.err;
  EXPECT_EQ(ShowGif(At("fast.gif")).delays, std::vector<int>(4, 2));
}

TEST_F(FlicpackTest, GifTablesAndRectanglesFollowThePictures) {
  // 8-bit, a palette change half way: the colours no longer fit one table of 256.
  enc::PictureSequence seq;
  seq.width = 64;
  seq.height = 48;
  seq.speed = 40;
  enc::Palette first{}, second{};
  for (int i = 0; i < 256; ++i) {  // 256 colours each, as the 6-bit DAC keeps them
    first[i * 3] = uint8_t(i & 0xFC), first[i * 3 + 1] = uint8_t((i & 3) << 6);
    second[i * 3 + 2] = uint8_t(i & 0xFC), second[i * 3 + 1] = uint8_t((i & 3) << 6 | 4);
  }
  for (int p = 0; p < 6; ++p) {
    // A busy still picture in which only two far corners change: the whole picture is the
    // changed rectangle, and nearly all of it is better sent transparent.
    std::vector<uint8_t> px(64 * 48);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 37 + i / 64 * 11);
    px[0] = px[px.size() - 1] = uint8_t(p * 40);
    seq.pictures.push_back(px);
    seq.palettes.push_back(p < 3 ? first : second);
  }
  std::vector<uint8_t> anim = enc::Write(enc::AnimationFromPictures(seq));
  Save(At("t.flc"), anim);
  Outcome r = Flicpack({"gif", At("t.flc"), "-o", At("t.gif"), "--crop"});
  ASSERT_EQ(r.code, 0) << r.err;
  ShownGif g = ShowGif(At("t.gif"));
  CoreRun core = PlayInCore(anim, {"/L1"});
  ASSERT_EQ(g.pictures.size(), 6u);
  EXPECT_TRUE(g.global_table);
  EXPECT_EQ(g.local_tables, 3);  // only the frames in the other palette
  EXPECT_GE(g.transparent_frames, 4);
  EXPECT_LT(fs::file_size(At("t.gif")), 4 * 64 * 48u);
  for (size_t i = 0; i < 6; ++i) {
    const flicrun::Picture& full = core.frames[i];
    for (int y = 0; y < 48; ++y)
      ASSERT_EQ(0, std::memcmp(&g.pictures[i].rgb[size_t(y) * 64 * 3],
                               &full.rgb[(size_t(y + 76) * 320 + 0) * 3], 64 * 3))
          << "frame " << i << " line " << y;
  }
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
  EXPECT_EQ(r.code, 0);
  for (const char* piece : {"\"type\": \"FLC\"", "\"width\": 320,", "\"height\": 200,",
                            "\"ring_frame\": true,", "\"warnings\": []", "{\"type\": 4,",
                            "{\"type\": 7,", "{\"type\": 15, \"name\": \"byte run\", \"count\": 1}"})
    EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
  CoreRun core = PlayInCore(Bytes(At("demo.flc")), {"/L1"});
  EXPECT_EQ(core.output, "");
  EXPECT_GE(core.frames.size(), 50u);
  EXPECT_TRUE(core.frames.front().rgb == core.frames.back().rgb);  // the ring frame closes the loop
  EXPECT_FALSE(core.frames[0].rgb == core.frames[1].rgb);
}

}  // namespace
