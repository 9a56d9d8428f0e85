// flicpack and the player as a user runs them: real binaries, real files.
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "flic/raw_chunks.h"
#include "support/image_files.h"
#include "support/process.h"
#include "support/test_platform.h"

namespace {

namespace fs = std::filesystem;
namespace enc = flicrun::encode;

struct Outcome {
  int code = -1;
  std::string out, err;
};

using flicrun::testing::ReadPngFile;
using flicrun::testing::ReadWholeFile;
using flicrun::testing::Save;
using flicrun::testing::Load;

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

  // A 64 KiB program for make --force where only the player's bytes matter: the built
  // programs are tens of megabytes under the sanitizers, and copying and comparing those is
  // most of such a test's time. An ELF head whose one segment spans the whole file.
  std::string StandInPlayer() {
    std::vector<uint8_t> bytes(64 * 1024);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + 7);
    std::fill(bytes.begin(), bytes.begin() + 120, 0);
    auto put = [&](size_t at, uint64_t v, int n) {
      for (int i = 0; i < n; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
    };
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), bytes.begin());
    put(32, 64, 8);  // program headers at 64: one of 56 bytes
    put(54, 56, 2);
    put(56, 1, 2);
    put(64, 1, 4);                  // a loaded segment
    put(64 + 32, bytes.size(), 8);  // of the whole file
    Save(At("stand-in-player"), bytes);
    fs::permissions(At("stand-in-player"), fs::perms::owner_all);
    return At("stand-in-player");
  }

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

// Colour i is grey i.
enc::Palette GreyPalette() {
  enc::Palette grey{};
  for (int i = 0; i < 256 * 3; ++i) grey[i] = uint8_t(i / 3);
  return grey;
}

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

// Pictures of the given size and depth, as the encoder takes them.
std::vector<uint8_t> Animation(uint16_t width, uint16_t height, uint16_t depth, int pictures,
                               bool fli = false) {
  enc::PictureSequence seq;
  seq.width = width;
  seq.height = height;
  seq.depth = depth;
  seq.fli = fli;
  seq.speed = fli ? 5 : 50;
  size_t bytes = depth == 1 ? size_t((width + 7) / 8) * height
                            : size_t(width) * height * (depth == 24 ? 3 : depth >= 15 ? 2 : 1);
  if (depth == 8) seq.palettes.push_back(GreyPalette());
  for (int p = 0; p < pictures; ++p) {
    std::vector<uint8_t> px(bytes);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 3 + p * 11);
    if (depth == 15 || depth == 16)
      for (size_t i = 1; i < px.size(); i += 2) px[i] &= 0x7F;
    seq.pictures.push_back(px);
  }
  return enc::Write(enc::AnimationFromPictures(seq));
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
  t.dos.file = flicrun::testing::SelfPlayingFile(Load(FLICRUN_EXE), animation);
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
  // The demo draws no warning: only the summary.
  EXPECT_EQ(made.err, At("demo").string() + ": 96 frames, " + std::to_string(fs::file_size(At("demo"))) + " bytes, the flic as it is\n");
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
  EXPECT_EQ(Load(At("built")), flicrun::testing::SelfPlayingFile(Load(FLICRUN_EXE), anim));
  // Installed: the two programs side by side, as make install puts them.
  fs::create_directory(At("bin"));
  fs::copy_file(FLICPACK_EXE, At("bin/flicpack"));
  std::vector<uint8_t> other = Load(FLICRUN_EXE);
  other.push_back(0);  // a player that differs from the built one
  Save(At("bin/flicrun"), other);
  fs::permissions(At("bin/flicrun"), fs::perms::owner_all);
  Outcome r = Exec(At("bin/flicpack"), {"make", At("a.flc"), "-o", At("installed")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Load(At("installed")), flicrun::testing::SelfPlayingFile(other, anim));
#endif
}

TEST_F(FlicpackTest, ExtractGivesBackTheAnimationByteForByte) {
  // Any program serves as the player for this: only its bytes are copied.
  const std::string program = StandInPlayer();
  for (const std::string& source : {Sample("2422.flc"), Sample("hopper.fli")}) {
    SCOPED_TRACE(source);
    // (--as-is: hopper.fli, which the player stops on, is otherwise re-encoded.)
    Outcome made = Flicpack({"make", source, "-o", At("sp"), "--player", program, "--force", "--as-is"});
    ASSERT_EQ(made.code, 0) << made.err;
    ASSERT_EQ(Flicpack({"extract", At("sp"), "-o", At("back")}).code, 0);
    EXPECT_EQ(Load(At("back")), Load(source));
    // A self-playing file as the animation of make: its animation is taken, not the file.
    ASSERT_EQ(Flicpack({"make", At("sp"), "-o", At("sp2"), "--player", program, "--force", "--as-is"}).code, 0);
    EXPECT_EQ(Load(At("sp2")), Load(At("sp")));
    // The layout: player, animation, the animation's offset.
    std::vector<uint8_t> sp = Load(At("sp"));
    size_t player = fs::file_size(program);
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
  Save(At("plain"), SmallFlc());  // a name that says nothing of its kind, for any output
  std::string missing = At("missing.flc"), text = At("text.flc"), good = At("a.flc"), plain = At("plain");
  // The input by other names: another spelling of its path, and a hard link to it.
  const std::string respelt = (dir_ / "." / "plain").string(), alias = At("alias");
  fs::create_hard_link(plain, alias);
  struct Case {
    std::vector<std::string> args;
    int code;          // 2 for a usage error, 1 for any other failure
    std::string says;  // the message on stderr begins "flicpack SUBCOMMAND: " and holds this
  };
  const std::vector<Case> cases = {
      {{"make", missing, "-o", At("o"), "--player", FLICPACK_EXE}, 1, "No such file"},
      {{"make", text, "-o", At("o"), "--player", FLICPACK_EXE, "--force"}, 1, "not a GIF, PNG, JPEG, BMP or FLI/FLC file"},
      {{"make", good, "-o", At("o"), "--player", missing}, 1, "No such file"},
      {{"make", plain, "-o", plain, "--player", FLICPACK_EXE}, 1, "refusing to overwrite"},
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
      {{"frames", plain, "-o", plain}, 1, "not a directory"},
      {{"frames", good, "-o", At("f"), "--passes", "0"}, 2, "passes"},
      {{"frames", good, "-o", At("f"), "--passes", "many"}, 2, "passes"},
      {{"gif", missing, "-o", At("g.gif")}, 1, "No such file"},
      {{"gif", text, "-o", At("g.gif")}, 1, "not a FLI/FLC animation"},
      {{"gif", plain, "-o", plain}, 1, "refusing to overwrite"},
      {{"gif", plain, "-o", respelt}, 1, "refusing to overwrite"},
      {{"make", plain, "-o", alias, "--player", FLICPACK_EXE}, 1, "refusing to overwrite"},
      {{"gif", good, "-o", At("g.gif"), "--frames", "3-1"}, 2, "--frames 3-1"},
      {{"gif", good, "-o", At("g.gif"), "--frames", "x"}, 2, "--frames x"},
      {{"gif", good, "-o", At("g.gif"), "--frames", "40-"}, 1, "--frames 40-: the player shows 4 frames (0 to 3)"},
      {{"gif", good, "-o", At("g.gif"), "--frames", "40-", "--passes", "2"}, 1, "shows 7 frames (0 to 6) in 2 passes"},
      {{"gif", good, "-o", At("g.gif"), "--scale", "0"}, 2, "scale"},
      {{"gif", good, "-o", At("g.gif"), "--crop", "--screen"}, 2, "--crop excludes --screen"},
      {{"frames", good, "-o", At("f"), "--screen", "--crop"}, 2, "--crop excludes --screen"},
      {{"extract", good, "-o", At("x")}, 1, "not a self-playing file"},
      {{"extract", missing, "-o", At("x")}, 1, "No such file"},
      {{"demo", "-o", At("no/such/dir/demo.flc")}, 1, "cannot create"},
      {{"demo"}, 2, "--output is required"},
      {{"help", "nothing"}, 2, "no subcommand 'nothing'"},
      {{"help", "gfi"}, 2, "no subcommand 'gfi'; did you mean 'gif'?"},
      // A value out of range is said in the option's own terms, however far out it is.
      {{"export", good, "-o", At("q.mp4"), "--quality", "-1"}, 2, "--quality: -1: expected a whole number from 0 to 63"},
      {{"export", good, "-o", At("q.mp4"), "--quality", "1.5"}, 2, "--quality: 1.5: expected a whole number"},
      {{"gif", good, "-o", At("g.gif"), "--loop", "-1"}, 2, "--loop: -1: expected a whole number from 0 to 65535"},
      {{"thumbnail", good, At("t.png"), "--size", "abc"}, 2, "--size: abc: expected a whole number from 1 to 4096"},
      {{"gif", good, "-o", At("g.gif"), "--scale", std::string(300, '9')}, 2,
       "--scale: 999999999999999999999999...: expected a whole number from 1 to 64"},
      {{"frames", good, "-o", At("f"), "--passes", "1000001"}, 2, "--passes: 1000001: expected a whole number from 1 to 1000000"},
      // What the output cannot be is a usage error, as is an option that does nothing there.
      {{"export", good, "-o", At("o.avi")}, 2, "unknown format .avi"},
      {{"export", good, "-o", "-"}, 2, "standard output has no name to take the format from"},
      {{"export", good, "-o", "-", "--format", "mp4"}, 2, "MP4 cannot be written into a stream"},
      {{"export", good, "-o", At("d.png"), "--dither"}, 2, "--dither applies to GIF; APNG reduces no colours"},
      {{"export", good, "-o", At("d.webp"), "--dither"}, 2, "--dither applies to GIF; WebP"},
      {{"export", good, "-o", At("d.mkv"), "--dither"}, 2, "--dither applies to GIF; MKV"},
      {{"export", good, "-o", At("d.webm"), "--dither", "--quality", "30"}, 2, "--dither applies to GIF; WebM"},
      {{"export", good, "-o", At("d.mp4"), "--dither"}, 2, "--dither applies to GIF; MP4"},
      {{"export", good, "-o", At("d.gif"), "--quality", "5"}, 2, "--quality applies to MP4 and WebM"},
      // One target a --target: the input after it is the input.
      {{"make", "--target", "bogus", good, "-o", At("o")}, 2,
       "--target: bogus is not a target (linux-x86_64, linux-arm64, windows-x86_64, html)"},
      {{"make", good, "-o", At("o"), "--target", "linux-x86_64,bogus"}, 2, "--target: bogus is not a target"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Outcome r = Flicpack(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err.rfind("flicpack " + c.args[0] + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // usage errors too
    EXPECT_LT(r.err.size(), 240u) << r.err;  // a short line: what is wrong, not a dump
    EXPECT_EQ(r.out, "");
  }
  // No subcommand, or one that does not exist (the nearest one suggested): the tool's own
  // usage error, in one line.
  struct Unknown {
    std::vector<std::string> args;
    std::string says;
  };
  for (const Unknown& u : std::vector<Unknown>{{{}, "A subcommand is required"},
                                               {{"unknown"}, "no subcommand 'unknown' (see"},
                                               {{"encod", good, "-o", At("e.flc")}, "no subcommand 'encod'; did you mean 'encode'?"},
                                               {{"fraems", good}, "did you mean 'frames'?"},
                                               {{"ext"}, "did you mean 'extract'?"}}) {
    Outcome r = Flicpack(u.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("flicpack: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(u.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Nothing was written, not even a temporary file, and the inputs are unchanged.
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"a.flc", "alias", "plain", "text.flc"}));
  EXPECT_EQ(Load(At("a.flc")), SmallFlc());
  EXPECT_EQ(Load(At("plain")), SmallFlc());
}

TEST_F(FlicpackTest, HelpOnTheToolAndEverySubcommand) {
  Outcome top = Flicpack({"--help"});
  EXPECT_EQ(top.code, 0);
  EXPECT_EQ(top.out.rfind("flicpack: ", 0), 0u) << top.out;
  EXPECT_NE(top.out.find("Usage: flicpack [OPTIONS] SUBCOMMAND"), std::string::npos) << top.out;
  EXPECT_EQ(top.out.find(FLICPACK_EXE), std::string::npos) << "no build path in the usage";
  EXPECT_EQ(Flicpack({"help"}).out, top.out);
  // `help help` too: help is a subcommand like the others.
  for (const char* sub : {"make", "encode", "play", "info", "frames", "gif", "extract", "demo", "help"}) {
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
        "28 in the file (frame 0 is the first, as the player's messages number them); the header says 27 and a "
        "ring frame (present)"})
    EXPECT_NE(text.out.find(piece), std::string::npos) << piece << "\n" << text.out;
  // hopper has no ring frame: the player reads past the end, so info fails the file. (Its
  // one frame states a byte more than the file holds, a pad byte: no damage.)
  Outcome json = Flicpack({"info", Sample("hopper.fli"), "--json"});
  EXPECT_EQ(json.code, 1);
  for (const char* piece : {"\"frame_count\": 1,", "\"width\": 128,", "\"delay_ms\": 40,",
                            "\"ring_frame\": false,", "\"kind\": \"vga\"", "\"y\": 36",
                            "\"bytes_per_line\": 320", "\"frames_in_file\": 1,",
                            "\"plays_whole\": false", "\"why\": \"the animation has 1 frame and no ring frame after it",
                            "{\"type\": 4, \"name\": \"palette, 8-bit components\", \"count\": 1}"})
    EXPECT_NE(json.out.find(piece), std::string::npos) << piece << "\n" << json.out;
  // How the first pass ends is the player's own doing.
  CoreRun core = PlayInCore(Load(Sample("hopper.fli")), {"/L1"});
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

// frames -o makes the folders above its folder too, as mkdir -p does.
TEST_F(FlicpackTest, FramesMakesTheMissingFoldersAboveItsOutput) {
  Save(At("a.flc"), SmallFlc());
  Outcome r = Flicpack({"frames", At("a.flc"), "-o", At("shots/of/a")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Listing(At("shots/of/a")), (std::vector<std::string>{"00000.png", "00001.png", "00002.png", "00003.png"}));
  // Where one cannot be made (a file is in the way; a name too long), the folders made
  // before it go again.
  Save(At("plain"), {1});
  struct Case {
    std::string output, says;
  };
  for (const Case& c : std::vector<Case>{{At("plain/x/y"), "Not a directory"},
                                         {At("new/" + std::string(300, 'n') + "/y"), "too long"}}) {
    r = Flicpack({"frames", At("a.flc"), "-o", c.output});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"a.flc", "plain", "shots"}));
  }
}

// A PNG as red, green, blue and alpha bytes, whatever it stores; empty when it is none.
std::vector<uint8_t> ReadPngRgba(const fs::path& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return {};
  return rgba;
}

// Frames of every number of colours around those where the PNG's packing of a pixel
// changes (1, 2, 4 and 8 bits of a palette, then RGB), each exact; with a colour made
// transparent (the one seen last), that colour's pixels of alpha 0 and all others opaque.
TEST_F(FlicpackTest, FramesOfAnyNumberOfColoursAreExactAndKeepTheirTransparentColour) {
  for (int colours : {2, 3, 4, 5, 16, 17, 255, 256, 257}) {
    SCOPED_TRACE(std::to_string(colours) + " colours");
    enc::PictureSequence seq;
    seq.width = 40;
    seq.height = 20;
    seq.depth = 24;
    seq.speed = 40;
    std::vector<uint8_t> px;
    for (int i = 0; i < 40 * 20; ++i) {
      const int k = i % colours;
      px.insert(px.end(), {uint8_t((k >> 8) * 50), 100, uint8_t(k)});  // blue, green, red
    }
    seq.pictures = {px};
    Save(At("c.flc"), enc::Write(enc::AnimationFromPictures(seq)));
    for (bool keyed : {false, true}) {
      const int key = (40 * 20 - 1) % colours;  // the last pixel's colour
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X%02X%02X", key & 0xFF, 100, (key >> 8) * 50);
      fs::remove_all(At("f"));
      std::vector<std::string> args{"frames", At("c.flc"), "-o", At("f"), "--crop"};
      if (keyed) args.insert(args.end(), {"--transparent", hex});
      Outcome r = Flicpack(args);
      ASSERT_EQ(r.code, 0) << r.err;
      std::vector<uint8_t> rgba = ReadPngRgba(At("f") / "00000.png");
      ASSERT_EQ(rgba.size(), 40u * 20 * 4) << keyed;
      for (int i = 0; i < 40 * 20; ++i) {
        const int k = i % colours;
        const uint8_t want[4] = {uint8_t(k), 100, uint8_t((k >> 8) * 50), uint8_t(keyed && k == key ? 0 : 255)};
        ASSERT_EQ(0, std::memcmp(&rgba[size_t(i) * 4], want, 4)) << "pixel " << i << (keyed ? ", keyed" : "");
      }
    }
  }
}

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
      std::vector<uint8_t> anim = Load(source);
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
        EXPECT_NE(r.err.find(core.output.substr(0, core.output.find('\n'))), std::string::npos) << r.err;
      }
      ASSERT_EQ(Listing(out).size(), core.frames.size());
      for (size_t i = 0; i < core.frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%05u.png", unsigned(i));
        flicrun::Picture png = ReadPngFile(out / name);
        ASSERT_EQ(png.width, core.frames[i].width) << name;
        ASSERT_EQ(png.height, core.frames[i].height) << name;
        ASSERT_TRUE(png.rgb == core.frames[i].rgb) << name;
      }
    }
  }
}

TEST_F(FlicpackTest, FramesAreTheSameBytesOnAnyNumberOfThreads) {
  // More frames than the threads hold at once, so that the files are written while others
  // are still being compressed.
  const std::string source = Sample("2422.flc");
  std::vector<std::string> listed;
  std::vector<std::string> bytes;
  for (const char* threads : {"1", "2", "5"}) {
    SCOPED_TRACE(threads);
    fs::path out = At(std::string("t") + threads);
    Outcome r = Flicpack({"frames", source, "-o", out, "--passes", "2", "--threads", threads});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> names = Listing(out), files;
    ASSERT_GT(names.size(), 20u);
    for (const std::string& name : names) files.push_back(flicrun::testing::ReadWholeFile(out / name));
    if (listed.empty()) {
      listed = names;
      bytes = files;
      continue;
    }
    EXPECT_EQ(names, listed);
    for (size_t i = 0; i < files.size() && i < bytes.size(); ++i) EXPECT_TRUE(files[i] == bytes[i]) << names[i];
  }
  EXPECT_EQ(Flicpack({"frames", source, "-o", At("t0"), "--threads", "0"}).code, 2);
}

TEST_F(FlicpackTest, CropKeepsThePictureWhereThePlayerDrawsIt) {
  // 128x128 on the 320x200 screen: drawn from the left edge, 36 lines down.
  Outcome r = Flicpack({"frames", Sample("hopper.fli"), "-o", At("f"), "--crop"});
  flicrun::Picture cropped = ReadPngFile(At("f") / "00000.png");
  EXPECT_EQ(cropped.width, 128);
  EXPECT_EQ(cropped.height, 128);
  CoreRun core = PlayInCore(Load(Sample("hopper.fli")), {"/L1"});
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
    flicrun::Picture cropped = ReadPngFile(At("f") / name);
    ASSERT_EQ(cropped.width, 600);
    ASSERT_EQ(cropped.height, 400);
    const flicrun::Picture& full = core.frames[i];
    ASSERT_EQ(full.width, 640);
    for (int y = 0; y < 400; ++y)
      ASSERT_EQ(0, std::memcmp(&cropped.rgb[size_t(y) * 600 * 3],
                               &full.rgb[(size_t(y + 40) * 640 + 20) * 3], 600 * 3))
          << name << " line " << y;
  }
  // The GIF is the picture alone, unless --screen asks for the whole screen it plays on.
  for (bool screen : {false, true}) {
    std::vector<std::string> args{"gif", At("hi.flc"), "-o", At("hi.gif")};
    if (screen) args.push_back("--screen");
    r = Flicpack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    GifFile g = ReadGif(At("hi.gif"));
    EXPECT_EQ(g.frames, 2);  // the ring frame is the loop back to the first
    EXPECT_EQ(g.width, screen ? 640 : 600);
    EXPECT_EQ(g.height, screen ? 480 : 400);
    EXPECT_EQ(g.delays, std::vector<int>(2, 3));
  }
}

// The pictures a browser shows, frame by frame, with each frame's delay: each image over
// what the ones before left (a transparent canvas at first), then disposed of as its
// graphic control says: left in place (0, 1), cleared to transparent (2), or the canvas put
// back as it was before it (3, and 4 as browsers take it). What is transparent shows the
// page behind, here a colour that no 6-bit palette holds, so that it is never taken for a
// colour of the picture.
constexpr uint8_t kPageBehind[3] = {1, 254, 3};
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
  canvas.rgb.resize(size_t(canvas.width) * canvas.height * 3);
  for (size_t i = 0; i < canvas.rgb.size(); ++i) canvas.rgb[i] = kPageBehind[i % 3];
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
    const flicrun::Picture before = canvas;
    // Only what lies on the canvas is drawn (and disposed of).
    auto on_canvas = [&](int x, int y) {
      return d.Left + x < canvas.width && d.Top + y < canvas.height;
    };
    auto at = [&](int x, int y) { return (size_t(d.Top + y) * canvas.width + size_t(d.Left + x)) * 3; };
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        int index = im.RasterBits[y * d.Width + x];
        if (index == gcb.TransparentColor || !on_canvas(x, y)) continue;
        const GifColorType& c = map->Colors[index];
        uint8_t* px = &canvas.rgb[at(x, y)];
        px[0] = c.Red, px[1] = c.Green, px[2] = c.Blue;
      }
    shown.pictures.push_back(canvas);
    shown.delays.push_back(gcb.DelayTime);
    if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
      for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x)
          if (on_canvas(x, y)) std::memcpy(&canvas.rgb[at(x, y)], kPageBehind, 3);
    } else if (gcb.DisposalMode == DISPOSE_PREVIOUS || gcb.DisposalMode == 4) {
      canvas = before;
    }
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
  CoreRun core = PlayInCore(Load(Sample("2422.flc")), {"/L1"});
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
  for (const Case& c : std::vector<Case>{{{"--loop", "1"}, 4, -1, 32},  // once: ends on the ring
                                         {{"--loop", "3"}, 3, 2, 32},   // 2 repeats after the first
                                         {{"--frames", "1-2"}, 2, 0, 32},
                                         {{"--frames", "2"}, 1, 0, 32},
                                         {{"--scale", "2"}, 3, 0, 64},
                                         {{"--scale", "2", "--crop"}, 3, 0, 64},  // as before
                                         {{"--screen"}, 3, 0, 320},
                                         {{"--no-cache"}, 3, 0, 32}}) {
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

TEST_F(FlicpackTest, GifPixelsAreExactlyWhatThePlayerShows) {
  // Busy 256-colour pictures (many table resets of the compressor, every code width) and a
  // one-bit animation on its 640x480 screen.
  enc::PictureSequence noise;
  noise.width = 320;
  noise.height = 200;
  noise.speed = 30;
  enc::Palette palette{};
  for (int i = 0; i < 256; ++i)
    palette[i * 3] = uint8_t(i & 0xFC), palette[i * 3 + 1] = uint8_t((i & 3) << 6), palette[i * 3 + 2] = uint8_t(i * 7);
  noise.palettes.push_back(palette);
  uint32_t seed = 12345;
  for (int p = 0; p < 3; ++p) {
    std::vector<uint8_t> px(320 * 200);
    for (auto& v : px) {
      seed = seed * 1103515245 + 12345;
      v = uint8_t(seed >> 16);
    }
    noise.pictures.push_back(px);
  }
  Save(At("noise.flc"), enc::Write(enc::AnimationFromPictures(noise)));
  Save(At("one-bit.flc"), Animation(512, 400, 1, 3));
  // Sprites moving over bands, seven colours in all: frames whose unchanged pixels are
  // coded transparent or as their own colour, whichever the compressor's strings go on
  // through further.
  enc::PictureSequence sprites = noise;
  sprites.pictures.clear();
  for (int p = 0; p < 5; ++p) {
    std::vector<uint8_t> px(320 * 200);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) px[y * 320 + x] = uint8_t((x / 24 + y / 16) % 5);
    for (int s = 0; s < 6; ++s)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 20; ++x)
          px[(20 + 30 * s + 2 * p + y) * 320 + 10 + 45 * s + 2 * p * (s + 1) + x] = uint8_t((x * 7 + y) % 4 ? 5 : 6);
    sprites.pictures.push_back(px);
  }
  Save(At("sprites.flc"), enc::Write(enc::AnimationFromPictures(sprites)));
  for (const char* name : {"noise.flc", "one-bit.flc", "sprites.flc"}) {
    SCOPED_TRACE(name);
    Outcome r = Flicpack({"gif", At(name), "-o", At("out.gif"), "--screen"});
    ASSERT_EQ(r.code, 0) << r.err;
    ShownGif g = ShowGif(At("out.gif"));
    if (std::string(name) == "sprites.flc") EXPECT_GE(g.transparent_frames, 3);
    CoreRun core = PlayInCore(Load(At(name)), {"/L1"});
    ASSERT_EQ(g.pictures.size(), core.frames.size() - 1);
    for (size_t i = 0; i < g.pictures.size(); ++i) {
      ASSERT_EQ(g.pictures[i].width, core.frames[i].width);
      ASSERT_TRUE(g.pictures[i].rgb == core.frames[i].rgb) << "frame " << i;
    }
  }
}

// Each image of a GIF decoded by the letter of the format, forgiving nothing: every code
// must lie in its image's data, the end code among them, and make exactly the image's
// pixels (giflib's reader stops once it has them and lets a cut-off end code pass; some
// viewers and editors refuse such files). The images' colour indices in file order, or
// what is wrong in `error`.
struct StrictGif {
  std::vector<std::vector<uint8_t>> images;
  std::string error;
};
StrictGif ReadGifStrictly(const std::vector<uint8_t>& f) {
  StrictGif g;
  size_t at = 0;
  auto fail = [&g](std::string why) {
    g.error = std::move(why);
    return g;
  };
  auto table_size = [](uint8_t packed) { return (packed & 0x80) ? size_t(3) << ((packed & 7) + 1) : 0; };
  // Sub-blocks up to their terminator, their bytes appended to `data`.
  auto blocks = [&](std::vector<uint8_t>* data) {
    while (at < f.size()) {
      const size_t n = f[at++];
      if (n == 0) return true;
      if (at + n > f.size()) return false;
      if (data) data->insert(data->end(), f.begin() + long(at), f.begin() + long(at + n));
      at += n;
    }
    return false;
  };
  if (f.size() < 13 || std::memcmp(f.data(), "GIF89a", 6) != 0) return fail("no GIF89a header");
  at = 13 + table_size(f[10]);
  for (;;) {
    if (at >= f.size()) return fail("no trailer");
    const uint8_t introducer = f[at++];
    if (introducer == 0x3B) return g;
    if (introducer == 0x21) {
      if (++at > f.size() || !blocks(nullptr)) return fail("an extension runs past the file");
      continue;
    }
    if (introducer != 0x2C || at + 9 > f.size()) return fail("no image where one is due");
    const size_t pixels = size_t(f[at + 4] | f[at + 5] << 8) * size_t(f[at + 6] | f[at + 7] << 8);
    at += 9 + table_size(f[at + 8]);
    if (at >= f.size()) return fail("no code size");
    const int min_size = f[at++];
    if (min_size < 2 || min_size > 8) return fail("code size " + std::to_string(min_size));
    std::vector<uint8_t> data;
    if (!blocks(&data)) return fail("image data runs past the file");
    const std::string which = "image " + std::to_string(g.images.size()) + ": ";

    const int clear = 1 << min_size, end = clear + 1;
    std::vector<int> prefix(4096, -1);
    std::vector<uint8_t> suffix(4096), first(4096);
    for (int c = 0; c < clear; ++c) suffix[c] = first[c] = uint8_t(c);
    int size = min_size + 1, next = clear + 2, previous = -1;
    size_t bit = 0;
    std::vector<uint8_t> out, string;
    for (;;) {
      if (bit + size_t(size) > data.size() * 8) return fail(which + "the data ends before the end code");
      int code = 0;
      for (int i = 0; i < size; ++i, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
      if (code == clear) {
        size = min_size + 1, next = clear + 2, previous = -1;
        continue;
      }
      if (code == end) break;
      if (code > next || (code == next && previous < 0))
        return fail(which + "code " + std::to_string(code) + " is not in the table");
      if (previous >= 0 && next < 4096) {
        prefix[next] = previous;
        first[next] = first[previous];
        suffix[next] = code == next ? first[previous] : first[code];
        ++next;
        if (next == 1 << size && size < 12) ++size;
      }
      string.clear();
      for (int c = code; c >= 0; c = c >= clear ? prefix[c] : -1) string.push_back(suffix[c]);
      out.insert(out.end(), string.rbegin(), string.rend());
      previous = code;
    }
    if (out.size() != pixels)
      return fail(which + std::to_string(out.size()) + " pixels for " + std::to_string(pixels));
    g.images.push_back(std::move(out));
  }
}

TEST_F(FlicpackTest, GifImagesEndWithTheirEndCodeForAStrictDecoder) {
  // Pictures of 2 to 256 colours (every code size), of noise (table resets) and of flat
  // areas, cropped to rectangles of many sizes: code streams that end at every place in
  // a byte.
  enc::PictureSequence seq;
  seq.width = 96;
  seq.height = 64;
  enc::Palette palette{};
  for (int i = 0; i < 256; ++i) palette[i * 3] = uint8_t(i), palette[i * 3 + 1] = uint8_t(i * 5);
  seq.palettes.push_back(palette);
  uint32_t seed = 99;
  std::vector<uint8_t> px(96 * 64, 0);
  for (int p = 0; p < 16; ++p) {
    const int colours = 2 << (p % 8), w = 8 + 5 * p, h = 4 + 3 * p;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1103515245 + 12345;
        px[y * 96 + x] = uint8_t(p % 3 == 0 ? (x / 8 + p) % colours : (seed >> 16) % colours);
      }
    seq.pictures.push_back(px);
  }
  Save(At("colours.flc"), enc::Write(enc::AnimationFromPictures(seq)));
  Outcome r = Flicpack({"gif", At("colours.flc"), "-o", At("colours.gif"), "--crop"});
  ASSERT_EQ(r.code, 0) << r.err;
  const StrictGif strict = ReadGifStrictly(Load(At("colours.gif")));
  ASSERT_EQ(strict.error, "");

  // What the strict reading found is what giflib finds.
  int error = 0;
  GifFileType* gif = DGifOpenFileName(At("colours.gif").c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  ASSERT_EQ(strict.images.size(), size_t(gif->ImageCount));
  EXPECT_GE(gif->ImageCount, 15);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& im = gif->SavedImages[i];
    EXPECT_TRUE(std::equal(strict.images[i].begin(), strict.images[i].end(), im.RasterBits)) << "image " << i;
  }
  DGifCloseFile(gif, &error);
}

TEST_F(FlicpackTest, GifKeepsALastFrameThatDoesNotLeadBackAndSaysSo) {
  enc::PictureSequence seq;
  seq.width = 16;
  seq.height = 16;
  seq.speed = 100;
  seq.palettes.push_back(GreyPalette());
  for (int p = 0; p < 3; ++p) seq.pictures.push_back(std::vector<uint8_t>(256, uint8_t(p * 60 + 20)));
  enc::Animation a = enc::AnimationFromPictures(seq);
  a.frames.back().chunks = {enc::EncodeByteRun(std::vector<uint8_t>(256, 250), 16, 16)};
  Save(At("open.flc"), enc::Write(a));
  Outcome r = Flicpack({"gif", At("open.flc"), "-o", At("open.gif")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: the last frame does not bring back the first picture"), std::string::npos) << r.err;
  EXPECT_EQ(ShowGif(At("open.gif")).pictures.size(), 4u);
}

TEST_F(FlicpackTest, GifFasterThanBrowsersShowGetsTwoHundredthsAndAWarning) {
  enc::PictureSequence seq;
  seq.width = 16;
  seq.height = 16;
  seq.speed = 10;  // 10 ms
  seq.palettes.push_back(GreyPalette());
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

// One more colour than a table holds, over two pictures: the first picture's colours make
// the global table, the second's a local one, and both show exact.
TEST_F(FlicpackTest, GifTablesHoldNoMoreThan256Colours) {
  enc::PictureSequence seq;
  seq.width = 64;
  seq.height = 48;
  seq.speed = 40;
  enc::Palette first{}, second{};
  for (int i = 0; i < 256; ++i) {
    first[i * 3] = second[i * 3] = uint8_t((i & 63) << 2), first[i * 3 + 1] = second[i * 3 + 1] = uint8_t(i >> 6 << 2);
    second[i * 3 + 2] = 252;
  }
  seq.palettes = {first, second};
  seq.pictures.resize(2, std::vector<uint8_t>(64 * 48));
  for (size_t i = 0; i < 64 * 48; ++i) seq.pictures[0][i] = uint8_t(i % 200), seq.pictures[1][i] = uint8_t(i % 57);
  std::vector<uint8_t> anim = enc::Write(enc::AnimationFromPictures(seq));
  Save(At("many.flc"), anim);
  Outcome r = Flicpack({"gif", At("many.flc"), "-o", At("many.gif"), "--crop"});
  ASSERT_EQ(r.code, 0) << r.err;
  ShownGif g = ShowGif(At("many.gif"));
  CoreRun core = PlayInCore(anim, {"/L1"});
  ASSERT_EQ(g.pictures.size(), 2u);
  EXPECT_TRUE(g.global_table);
  EXPECT_EQ(g.local_tables, 1);
  for (size_t i = 0; i < 2; ++i)
    for (int y = 0; y < 48; ++y)
      ASSERT_EQ(0, std::memcmp(&g.pictures[i].rgb[size_t(y) * 64 * 3], &core.frames[i].rgb[size_t(y + 76) * 320 * 3], 64 * 3))
          << "frame " << i << " line " << y;
}

// With a transparent colour: sprites that come and go over it, beside a bar that stays
// (one that another joins, then leaves alone: the pixels it leaves turn transparent where
// the frame before had put it), and one that walks: each frame shows the page behind
// exactly where the picture has that colour.
TEST_F(FlicpackTest, GifShowsThePageBehindWhereThePictureTurnsTransparent) {
  enc::PictureSequence seq;
  seq.width = 64;
  seq.height = 40;
  seq.speed = 40;
  enc::Palette palette = GreyPalette();
  palette[5 * 3] = 0, palette[5 * 3 + 1] = 252, palette[5 * 3 + 2] = 0;  // the colour made transparent
  seq.palettes.push_back(palette);
  // The sprites at each picture's places (left edges).
  for (const std::vector<int>& places : std::vector<std::vector<int>>{{4}, {4, 20}, {20}, {32}, {44}}) {
    std::vector<uint8_t> px(64 * 40, 5);
    std::fill_n(px.begin() + 36 * 64, 3 * 64, uint8_t(200));  // the bar
    for (int x0 : places)
      for (int y = 10; y < 20; ++y) std::fill_n(px.begin() + y * 64 + x0, 8, uint8_t(100 + x0));
    seq.pictures.push_back(px);
  }
  std::vector<uint8_t> anim = enc::Write(enc::AnimationFromPictures(seq));
  Save(At("walk.flc"), anim);
  Outcome r = Flicpack({"gif", At("walk.flc"), "-o", At("walk.gif"), "--crop", "--transparent", "5"});
  ASSERT_EQ(r.code, 0) << r.err;
  ShownGif g = ShowGif(At("walk.gif"));
  CoreRun core = PlayInCore(anim, {"/L1"});
  ASSERT_EQ(g.pictures.size(), 5u);
  for (size_t i = 0; i < 5; ++i)
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool behind = seq.pictures[i][size_t(y) * 64 + x] == 5;
        const uint8_t* want = behind ? kPageBehind : &core.frames[i].rgb[(size_t(y + 80) * 320 + x) * 3];
        ASSERT_EQ(0, std::memcmp(&g.pictures[i].rgb[(size_t(y) * 64 + x) * 3], want, 3)) << "frame " << i << " at " << x << ", " << y;
      }
}

TEST_F(FlicpackTest, AStoppingPlayerLeavesTheFramesSoFarAndOneLineWithItsMessage) {
  auto three = [] {
    enc::PictureSequence seq;
    seq.width = 320;
    seq.height = 200;
    seq.speed = 50;
    seq.palettes.push_back(GreyPalette());
    for (int p = 0; p < 3; ++p) seq.pictures.push_back(std::vector<uint8_t>(320 * 200, uint8_t(60 * p)));
    return enc::AnimationFromPictures(seq);
  };
  // Frame 1 carries a chunk type the player has no decoder for: one line of the player's.
  enc::Animation chunk = three();
  chunk.frames[1].chunks.push_back(enc::Chunk{enc::kBlack, {}});
  Save(At("chunk.flc"), enc::Write(chunk));
  // Frame 2's header has a magic word of no frame: the player's five-line report.
  std::vector<uint8_t> magic = enc::Write(three());
  size_t at = 128;
  for (int f = 0; f < 2; ++f) at += size_t(magic[at]) | size_t(magic[at + 1]) << 8 | size_t(magic[at + 2]) << 16;
  magic[at + 4] = 0x34, magic[at + 5] = 0x12;
  Save(At("magic.flc"), magic);
  struct Stop {
    std::string file;
    size_t frames;     // shown, and written
    std::string hint;  // where the file holds more than the player showed
  };
  for (const Stop& stop : {Stop{"chunk.flc", 1, "; the file holds 3 frames as the format reads it: --as-written exports them"},
                           Stop{"magic.flc", 2, ""}}) {
    CoreRun core = PlayInCore(Load(At(stop.file)), {"/L1"});
    ASSERT_EQ(core.frames.size(), stop.frames) << stop.file;
    ASSERT_FALSE(core.output.empty());
    const std::string said = core.output.substr(0, core.output.find('\n'));
    const std::string shown = stop.frames == 1 ? "1 frame" : std::to_string(stop.frames) + " frames";
    struct Command {
      std::vector<std::string> args;
      std::function<size_t()> written;
    };
    const std::vector<Command> commands = {
        {{"frames", At(stop.file), "-o", At("f")}, [&] { return Listing(At("f")).size(); }},
        {{"gif", At(stop.file), "-o", At("stop.gif")}, [&] { return size_t(ReadGif(At("stop.gif")).frames); }},
        {{"export", At(stop.file), "-o", At("stop.gif")}, [&] { return size_t(ReadGif(At("stop.gif")).frames); }},
    };
    for (const Command& c : commands) {
      SCOPED_TRACE(c.args[0] + " " + stop.file);
      Outcome r = Flicpack(c.args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err, "flicpack " + c.args[0] + ": " + At(stop.file).string() + ": the player stopped after " +
                           shown + " (\"" + said + "\"); what it showed is written" + stop.hint + "\n");
      EXPECT_EQ(c.written(), stop.frames);
      fs::remove_all(At("f"));
      fs::remove_all(At("stop.gif"));
    }
  }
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
  CoreRun core = PlayInCore(Load(At("demo.flc")), {"/L1"});
  EXPECT_EQ(core.output, "");
  EXPECT_GE(core.frames.size(), 50u);
  EXPECT_TRUE(core.frames.front().rgb == core.frames.back().rgb);  // the ring frame closes the loop
  EXPECT_FALSE(core.frames[0].rgb == core.frames[1].rgb);
}


// ---- outputs -------------------------------------------------------------------------------

namespace outputs {

// Reads a FIFO to its end on a thread: the writer may open it before or after the reader.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& path) : path_(path) {
    thread_ = std::thread([this] {
      int fd = open(path_.c_str(), O_RDONLY);
      if (fd < 0) return;
      char buf[65536];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes_.insert(bytes_.end(), buf, buf + n);
      close(fd);
    });
  }
  // Once the writer has ended: a reader still waiting for one is let go.
  std::vector<uint8_t> Bytes() {
    int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    thread_.join();
    return bytes_;
  }

 private:
  fs::path path_;
  std::thread thread_;
  std::vector<uint8_t> bytes_;
};

}  // namespace outputs

TEST_F(FlicpackTest, EveryOutputRespectsWhatIsAtThePath) {
  Save(At("a.flc"), SmallFlc());
  const std::string anim = At("a.flc");
  const std::string player = StandInPlayer();
  ASSERT_EQ(Flicpack({"make", anim, "-o", At("sp"), "--player", player, "--force"}).code, 0);
  struct Sub {
    std::string name;
    std::function<std::vector<std::string>(const std::string&)> args;
    bool executable;
  };
  const std::vector<Sub> subs = {
      {"make", [&](const std::string& o) { return std::vector<std::string>{"make", anim, "-o", o, "--player", player, "--force"}; }, true},
      {"extract", [&](const std::string& o) { return std::vector<std::string>{"extract", At("sp"), "-o", o}; }, false},
      {"demo", [&](const std::string& o) { return std::vector<std::string>{"demo", "-o", o}; }, false},
      {"encode", [&](const std::string& o) { return std::vector<std::string>{"encode", anim, "-o", o}; }, false},
      {"gif", [&](const std::string& o) { return std::vector<std::string>{"gif", anim, "-o", o}; }, false},
  };
  fs::create_directory(At("out"));
  for (const Sub& sub : subs) {
    SCOPED_TRACE(sub.name);
    // What the subcommand writes, into a file that is not there yet.
    const fs::path fresh = At("out/fresh");
    Outcome r = Flicpack(sub.args(fresh));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<uint8_t> expected = Load(fresh);
    ASSERT_FALSE(expected.empty());
    auto mode = [](const fs::path& p) { return unsigned(fs::status(p).permissions()) & 0777; };
    EXPECT_EQ(mode(fresh) & 0111, sub.executable ? 0111u : 0u);

    // An existing file: replaced whole, its permission bits kept (run bits added for make).
    const fs::path old = At("out/old");
    Save(old, {'o', 'l', 'd'});
    fs::permissions(old, fs::perms(0600));
    r = Flicpack(sub.args(old));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Load(old), expected);
    EXPECT_EQ(mode(old), sub.executable ? 0700u : 0600u);
    // Written by root over someone else's file: it stays theirs.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(old.c_str(), 12345, 23456), 0);
      r = Flicpack(sub.args(old));
      ASSERT_EQ(r.code, 0) << r.err;
      struct stat st;
      ASSERT_EQ(stat(old.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 12345u);
      EXPECT_EQ(st.st_gid, 23456u);
      EXPECT_EQ(mode(old), sub.executable ? 0700u : 0600u);
    }

    // A link: the file it names is written, the link stays; a dangling one gets its file.
    fs::create_symlink("target", At("out/link"));
    Save(At("out/target"), {'x'});
    r = Flicpack(sub.args(At("out/link")));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(At("out/link")));
    EXPECT_EQ(Load(At("out/target")), expected);
    fs::remove(At("out/target"));
    r = Flicpack(sub.args(At("out/link")));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(At("out/link")));
    EXPECT_EQ(Load(At("out/target")), expected);

    // A FIFO: its reader gets the bytes, the FIFO stays.
    ASSERT_EQ(mkfifo(At("out/fifo").c_str(), 0600), 0);
    outputs::FifoReader reader(At("out/fifo"));
    r = Flicpack(sub.args(At("out/fifo")));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(reader.Bytes(), expected);
    EXPECT_TRUE(fs::is_fifo(At("out/fifo")));

    // Standard output.
    r = Flicpack(sub.args("-"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::vector<uint8_t>(r.out.begin(), r.out.end()) == expected);
    EXPECT_FALSE(fs::exists(At("-")));

    // A device that fails every write: an error, and the device is still a device.
    r = Flicpack(sub.args("/dev/full"));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "flicpack " + sub.name + ": /dev/full: No space left on device\n");
    EXPECT_TRUE(fs::is_character_file("/dev/full"));

    // A folder that takes no new file (as root, where permissions do not stop writes, one of
    // /proc's): an error, and nothing left behind.
    fs::path locked = At("locked");
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms(0555));
    if (geteuid() == 0) locked = "/proc/self";
    r = Flicpack(sub.args(locked / "file"));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot create a file in " + locked.string()), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(At("locked")));
    fs::permissions(At("locked"), fs::perms(0755));

    // No temporary file anywhere.
    EXPECT_EQ(Listing(At("out")), (std::vector<std::string>{"fifo", "fresh", "link", "old", "target"}));
    fs::remove_all(At("out"));
    fs::remove_all(At("locked"));
    fs::create_directory(At("out"));
  }
}

namespace outputs {

// Pictures of noise, so that every output made of them is tens of kilobytes.
std::vector<uint8_t> NoisyFlc() {
  enc::PictureSequence seq;
  seq.width = 320;
  seq.height = 200;
  seq.speed = 50;
  seq.palettes.push_back(GreyPalette());
  uint32_t seed = 1;
  for (int p = 0; p < 3; ++p) {
    std::vector<uint8_t> px(320 * 200);
    for (uint8_t& v : px) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    seq.pictures.push_back(px);
  }
  return enc::Write(enc::AnimationFromPictures(seq));
}

// Every subcommand that writes a file, with where it writes: `out` is the output path.
struct Writer {
  std::string name;
  std::vector<std::string> args;  // "OUT" stands for the output
  bool executable = false;
  bool folder = false;            // frames: a folder of numbered files
};
std::vector<std::string> WithOutput(std::vector<std::string> args, const std::string& out) {
  std::replace(args.begin(), args.end(), std::string("OUT"), out);
  return args;
}

// The soft limit on the size of a file for the programs started while it lives (their
// children inherit it); the test itself writes nothing that large meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
};

}  // namespace outputs

class WritersTest : public FlicpackTest {
 protected:
  std::vector<outputs::Writer> Writers() {
    Save(At("noise.flc"), outputs::NoisyFlc());
    const std::string anim = At("noise.flc"), player = StandInPlayer();
    EXPECT_EQ(Flicpack({"make", anim, "-o", At("sp"), "--player", player, "--force"}).code, 0);
    return {
        {"encode", {"encode", anim, "-o", "OUT"}},
        {"make", {"make", anim, "-o", "OUT", "--player", player, "--force"}, true},
        {"extract", {"extract", At("sp"), "-o", "OUT"}},
        {"demo", {"demo", "-o", "OUT"}},
        {"gif", {"gif", anim, "-o", "OUT"}},
        {"export", {"export", anim, "--format", "apng", "-o", "OUT"}},
        {"export", {"export", anim, "--format", "webp", "-o", "OUT"}},
        {"export", {"export", anim, "--format", "mkv", "-o", "OUT"}},
        {"export", {"export", anim, "--format", "mp4", "-o", "OUT"}},
        // The encoders on a thread of their own and on the one that plays, whatever the cores.
        {"export", {"export", anim, "--format", "apng", "-o", "OUT", "--threads", "2"}},
        {"export", {"export", anim, "--format", "mkv", "-o", "OUT", "--threads", "1"}},
        {"gif", {"gif", anim, "-o", "OUT", "--threads", "2"}},
        {"gif", {"gif", anim, "-o", "OUT", "--threads", "1"}},
        {"frames", {"frames", anim, "-o", "OUT"}, false, true},
        // Compressed on threads of their own, however many cores this machine has.
        {"frames", {"frames", anim, "-o", "OUT", "--threads", "3"}, false, true},
    };
  }
};

TEST_F(WritersTest, AWritePastTheFileSizeLimitFailsAsOnAFullDisk) {
  // Each output is tens of kilobytes; 16 KiB stops every one of them on its way.
  const std::vector<outputs::Writer> writers = Writers();
  fs::create_directory(At("out"));
  for (const outputs::Writer& w : writers) {
    SCOPED_TRACE(w.args[0] + " " + w.args[w.args.size() - 1]);
    Save(At("out/old"), {'o', 'l', 'd'});
    const std::string out = w.folder ? At("out/frames").string() : At("out/old").string();
    Outcome r;
    {
      outputs::FileSizeLimit limit(16 << 10);
      r = Flicpack(outputs::WithOutput(w.args, out));
    }
    // One line, exit 1, as /dev/full gives: no signal, no temporary file, the old file kept.
    EXPECT_EQ(r.code, 1);
    const std::string written = w.folder ? out + "/00000.png" : out;
    EXPECT_EQ(r.err, "flicpack " + w.name + ": " + written + ": File too large\n");
    EXPECT_EQ(Listing(At("out")), std::vector<std::string>{"old"});
    EXPECT_EQ(Load(At("out/old")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
}

TEST_F(WritersTest, NewOutputsTakeTheirModeFromTheUmask) {
  // 0666 for a file, 0777 for a program or a folder, less what the umask takes away, as
  // every other program's new files; two masks, so that no fixed mode passes both.
  const std::vector<outputs::Writer> writers = Writers();
  auto mode = [](const fs::path& p) { return unsigned(fs::status(p).permissions()) & 07777; };
  for (mode_t mask : {mode_t(027), mode_t(002)}) {
    for (const outputs::Writer& w : writers) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%03o", unsigned(mask));
      SCOPED_TRACE(w.args[0] + " " + w.args[w.args.size() - 1] + " umask " + octal);
      fs::remove_all(At("out"));
      fs::create_directory(At("out"));
      const fs::path out = At("out/new");
      const mode_t old = umask(mask);
      Outcome r = Flicpack(outputs::WithOutput(w.args, out));
      umask(old);
      ASSERT_EQ(r.code, 0) << r.err;
      const unsigned want = (w.executable || w.folder ? 0777u : 0666u) & ~unsigned(mask);
      EXPECT_EQ(mode(out), want);
      if (w.folder) EXPECT_EQ(mode(out / "00000.png"), 0666u & ~unsigned(mask));
    }
  }
}

// What a written file is, by its first bytes: "flc", "fli", "gif", "png", "webp", "mkv",
// "webm", "mp4", "folder", or "?".
std::string KindOfFile(const fs::path& path) {
  if (fs::is_directory(path)) return "folder";
  const std::vector<uint8_t> b = Load(path);
  auto at = [&](size_t i, std::string_view text) {
    return b.size() >= i + text.size() &&
           std::equal(text.begin(), text.end(), b.begin() + long(i),
                      [](char c, uint8_t byte) { return uint8_t(c) == byte; });
  };
  if (b.size() >= 6 && b[4] == 0x12 && b[5] == 0xAF) return "flc";
  if (b.size() >= 6 && b[4] == 0x11 && b[5] == 0xAF) return "fli";
  if (at(0, "GIF89a") || at(0, "GIF87a")) return "gif";
  if (at(0, "\x89PNG")) return "png";
  if (at(0, "RIFF") && at(8, "WEBP")) return "webp";
  if (at(4, "ftyp")) return "mp4";
  if (at(0, "\x1A\x45\xDF\xA3")) {
    const std::string head(b.begin(), b.begin() + long(std::min<size_t>(b.size(), 64)));
    return head.find("webm") != std::string::npos ? "webm" : "mkv";
  }
  return "?";
}

// An output's name and what the command writes: a name that says what the command writes
// gets it, a name that says nothing gets what the command writes, and a name that promises
// another kind of file is refused in one line naming the command that writes that kind.
TEST_F(FlicpackTest, OutputNamesAgainstCommands) {
  Save(At("a.flc"), SmallFlc());
  const std::string anim = At("a.flc");
  ASSERT_EQ(Flicpack({"make", anim, "-o", At("sp"), "--player", StandInPlayer(), "--force"}).code, 0);
  struct Case {
    std::vector<std::string> command;  // -o NAME follows
    std::string name;
    std::string kind;  // what is written; "" for a refusal
    std::string says;  // the refusal names the command that writes such a file
  };
  const std::vector<std::string> encode{"encode", anim}, gif{"gif", anim}, frames{"frames", anim},
      extract{"extract", At("sp")}, demo{"demo"}, exp{"export", anim};
  const std::vector<Case> cases = {
      {encode, "e.flc", "flc", ""},
      {encode, "E.FLC", "flc", ""},
      {encode, "e", "flc", ""},
      {encode, "e.mp4", "", "encode writes a flic; an MP4 video is written by 'flicpack export'"},
      {encode, "e.gif", "", "a GIF is written by 'flicpack gif'"},
      {encode, "e.exe", "", "a Windows program is written by 'flicpack make --target windows-x86_64'"},
      {encode, "e.html", "", "a web page is written by 'flicpack make --html'"},
      {gif, "g.gif", "gif", ""},
      {gif, "g.GIF", "gif", ""},
      {gif, "g", "gif", ""},
      {gif, "g.webp", "", "gif writes a GIF; a WebP is written by 'flicpack export'"},
      {gif, "g.png", "", "an animated PNG is written by 'flicpack export'"},
      {gif, "g.flc", "", "an FLC is written by 'flicpack encode'"},
      {exp, "x.webp", "webp", ""},
      {exp, "x.png", "png", ""},
      {exp, "x.apng", "png", ""},
      {exp, "x.mkv", "mkv", ""},
      {exp, "x.WebM", "webm", ""},
      {exp, "x.mp4", "mp4", ""},
      {exp, "x.gif", "gif", ""},
      {exp, "x.flc", "", "an FLC is written by 'flicpack encode'"},
      {exp, "x.fli", "", "an FLI is written by 'flicpack encode'"},
      {exp, "x.exe", "", "'flicpack make --target windows-x86_64'"},
      {exp, "x.htm", "", "'flicpack make --html'"},
      {exp, "x.avi", "", "unknown format .avi"},
      {exp, "x", "", "the name gives no format"},
      {{"export", anim, "--format", "webp"}, "x", "webp", ""},
      {{"export", anim, "--format", "mkv"}, "x.bin", "mkv", ""},
      {{"export", anim, "--format", "apng"}, "x.png", "png", ""},
      {{"export", anim, "--format", "mp4"}, "x.webp", "", "x.webp names a WebP but --format asks for MP4"},
      {{"export", anim, "--format", "webp"}, "x.gif", "", "names a GIF but --format asks for WebP"},
      {frames, "shots", "folder", ""},
      {frames, "shots.gif", "", "frames writes a folder of PNG files; a GIF is written by 'flicpack gif'"},
      {frames, "shots.mp4", "", "'flicpack export'"},
      {extract, "back.flc", "flc", ""},
      {extract, "back", "flc", ""},
      {extract, "back.gif", "", "'flicpack gif'"},
      {demo, "d.flc", "flc", ""},
      {demo, "d", "flc", ""},
      {demo, "d.fli", "", "demo writes an FLC; an FLI is written by 'flicpack encode'"},
      {demo, "d.webp", "", "'flicpack export'"},
  };
  fs::create_directory(At("out"));
  for (const Case& c : cases) {
    std::vector<std::string> args = c.command;
    args.insert(args.end(), {"-o", At("out/" + c.name)});
    SCOPED_TRACE(c.command[0] + " -o " + c.name);
    Outcome r = Flicpack(args);
    if (c.kind.empty()) {
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_EQ(r.err.rfind("flicpack " + c.command[0] + ": -o ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(fs::is_empty(At("out")));
    } else {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(KindOfFile(At("out/" + c.name)), c.kind);
    }
    fs::remove_all(At("out"));
    fs::create_directory(At("out"));
  }
}

TEST_F(FlicpackTest, FramesRefusesAFolderThatHoldsFilesUnlessForced) {
  Save(At("a.flc"), SmallFlc());
  fs::create_directory(At("f"));
  Save(At("f/notes.txt"), {'n'});
  Save(At("f/00009.png"), {'p'});  // a frame of an earlier, longer export
  Outcome r = Flicpack({"frames", At("a.flc"), "-o", At("f")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("already holds files"), std::string::npos) << r.err;
  EXPECT_EQ(Listing(At("f")), (std::vector<std::string>{"00009.png", "notes.txt"}));
  r = Flicpack({"frames", At("a.flc"), "-o", At("f"), "--force"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Listing(At("f")), (std::vector<std::string>{"00000.png", "00001.png", "00002.png",
                                                        "00003.png", "notes.txt"}));
  // An empty folder is fine, and a link to one; what is no folder is refused.
  fs::create_directory(At("empty"));
  EXPECT_EQ(Flicpack({"frames", At("a.flc"), "-o", At("empty")}).code, 0);
  fs::create_directory(At("real"));
  fs::create_directory_symlink("real", At("link"));
  EXPECT_EQ(Flicpack({"frames", At("a.flc"), "-o", At("link")}).code, 0);
  EXPECT_TRUE(fs::is_symlink(At("link")));
  EXPECT_EQ(Listing(At("real")).size(), 4u);
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
  for (const std::string& path : {std::string("-"), std::string("/dev/full"), At("fifo").string()}) {
    SCOPED_TRACE(path);
    r = Flicpack({"frames", At("a.flc"), "-o", path});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("flicpack frames: " + path + ": ", 0), 0u) << r.err;
  }
  EXPECT_FALSE(fs::exists(At("-")));
  EXPECT_TRUE(fs::is_fifo(At("fifo")));
  // A folder that takes no new file.
  fs::create_directory(At("locked"));
  fs::permissions(At("locked"), fs::perms(0555));
  std::string locked = geteuid() == 0 ? "/proc/self/frames" : At("locked").string();
  r = Flicpack({"frames", At("a.flc"), "-o", locked});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(fs::is_empty(At("locked")));

  // A run that shows nothing (no screen mode for the picture, and larger than the pictures
  // the format's reader takes) leaves no folder it made.
  enc::Animation wide;
  wide.width = 5000;
  wide.height = 100;
  wide.frames.resize(2);
  Save(At("wide.flc"), enc::Write(wide));
  r = Flicpack({"frames", At("wide.flc"), "-o", At("new")});
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(fs::exists(At("new")));
}

// ---- info ------------------------------------------------------------------------------------

namespace json {

// A strict JSON reader: true when `text` is one valid JSON value; the keys of every object
// directly inside the top-level array go to `keys`.
class Checker {
 public:
  explicit Checker(const std::string& text) : s_(text) {}
  bool Valid(std::vector<std::vector<std::string>>* keys) {
    keys_ = keys;
    Space();
    if (!Value(0)) return false;
    Space();
    return i_ == s_.size();
  }

 private:
  void Space() {
    while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_])) ++i_;
  }
  bool Literal(const char* word) {
    size_t n = std::strlen(word);
    if (s_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  bool String(std::string* out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    for (++i_; i_ < s_.size(); ++i_) {
      unsigned char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        char e = s_[i_];
        if (e == 'u') {
          if (i_ + 4 >= s_.size()) return false;
          for (int k = 1; k <= 4; ++k)
            if (!std::isxdigit(static_cast<unsigned char>(s_[i_ + k]))) return false;
          i_ += 4;
        } else if (!std::strchr("\"\\/bfnrt", e)) {
          return false;
        }
        if (out) *out += '?';
        continue;
      }
      if (c >= 0x80) {  // well-formed UTF-8 only
        int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (len == 0 || c > 0xF4 || i_ + len > s_.size()) return false;
        for (int k = 1; k < len; ++k)
          if ((static_cast<unsigned char>(s_[i_ + k]) & 0xC0) != 0x80) return false;
        i_ += len - 1;
      }
      if (out) *out += char(c);
    }
    return false;
  }
  bool Number() {
    size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return false;
    if (s_[i_] == '0') ++i_;
    else while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return false;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return false;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    return i_ > start;
  }
  bool Value(int depth) {
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') {
      ++i_;
      std::vector<std::string> names;
      Space();
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
      } else {
        for (;;) {
          Space();
          std::string name;
          if (!String(&name)) return false;
          names.push_back(name);
          Space();
          if (i_ >= s_.size() || s_[i_++] != ':') return false;
          Space();
          if (!Value(depth + 1)) return false;
          Space();
          if (i_ >= s_.size()) return false;
          if (s_[i_] == ',') {
            ++i_;
            continue;
          }
          if (s_[i_++] != '}') return false;
          break;
        }
      }
      if (depth == 1 && keys_) keys_->push_back(names);
      return true;
    }
    if (c == '[') {
      ++i_;
      Space();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return true;
      }
      for (;;) {
        Space();
        if (!Value(depth + 1)) return false;
        Space();
        if (i_ >= s_.size()) return false;
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        return s_[i_++] == ']';
      }
    }
    if (c == '"') return String(nullptr);
    if (c == 't') return Literal("true");
    if (c == 'f') return Literal("false");
    if (c == 'n') return Literal("null");
    return Number();
  }
  const std::string& s_;
  size_t i_ = 0;
  std::vector<std::vector<std::string>>* keys_ = nullptr;
};

}  // namespace json

TEST_F(FlicpackTest, InfoCountsTheFramesOfTheFileAndSaysWhyThePlayerCannotShowThem) {
  // Depth 15 with the FLC type word: the frames are all in the file, the player shows none.
  std::vector<uint8_t> depth15 = Animation(64, 48, 16, 31);
  depth15[12] = 15;
  Save(At("d15.flc"), depth15);
  // An FLI of 640x480: line deltas, which the VESA screen has no decoder for.
  Save(At("big.fli"), Animation(640, 480, 8, 4, true));
  struct Case {
    std::string file;
    int code;
    std::vector<std::string> pieces;
  };
  for (const Case& c : std::vector<Case>{
           {"d15.flc", 1, {"\"frames_in_file\": 32,", "\"ring_frame\": true,", "\"plays_whole\": false",
                           "depth 15 needs header type word 0 for the hi-colour modes; the player shows none of "
                           "the 31 frames it holds", "`flicpack encode` re-encodes the 31 frames the file defines",
                           "\"as_written\": {\"read\": true, \"frames\": 31, \"shown_by_player\": 0,"}},
           {"big.fli", 1, {"\"frames_in_file\": 5,", "\"ring_frame\": true,", "\"first_pass\": {\"frames\": 1,",
                           "line deltas (type 12", "\"kind\": \"vesa\""}}}) {
    SCOPED_TRACE(c.file);
    Outcome r = Flicpack({"info", "--json", At(c.file)});
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const std::string& piece : c.pieces)
      EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
  }
  Outcome text = Flicpack({"info", At("d15.flc")});
  EXPECT_NE(text.out.find("32 in the file (frame 0 is the first, as the player's messages number them); the header "
                          "says 31 and a ring frame (present)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("why:          depth 15 needs"), std::string::npos) << text.out;
}

TEST_F(FlicpackTest, InfoJsonIsValidWithEveryKeyForEveryFile) {
  Save(At("caf\xe9 \"q\".flc"), Animation(320, 200, 8, 2));  // a name that is not UTF-8
  Save(At("one-bit.flc"), Animation(512, 400, 1, 2));
  Save(At("small-one-bit.flc"), Animation(320, 200, 1, 2));
  Save(At("hi.flc"), Animation(600, 400, 16, 2));
  std::vector<std::string> args{"info", "--json", "--frames", At("caf\xe9 \"q\".flc"),
                                At("one-bit.flc"), At("small-one-bit.flc"), At("hi.flc"),
                                Sample("2422.flc"), Sample("hopper.fli")};
  Outcome r = Flicpack(args);
  EXPECT_EQ(r.code, 1);  // hopper is not played whole
  std::vector<std::vector<std::string>> keys;
  ASSERT_TRUE(json::Checker(r.out).Valid(&keys)) << r.out;
  ASSERT_EQ(keys.size(), 6u);
  for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
  EXPECT_NE(r.out.find("\"file\": \"" + At("caf").string() + "\\udce9 \\\"q\\\".flc\""), std::string::npos);
  // Bytes per line as the screens have them: 320 on mode 13h, 80 and 40 bytes on the
  // one-bit modes; the picture where the player draws it.
  for (const char* piece : {"\"mode\": 19, \"width\": 320, \"height\": 200, \"bits\": 8, \"bytes_per_pixel\": 1, \"bytes_per_line\": 320",
                            "\"mode\": 17, \"width\": 640, \"height\": 480, \"bits\": 1, \"bytes_per_pixel\": 1, \"bytes_per_line\": 80, \"origin_x_bytes\": 8, \"origin_y_lines\": 40, \"picture\": {\"x\": 64, \"y\": 40",
                            "\"mode\": 13, \"width\": 320, \"height\": 200, \"bits\": 1, \"bytes_per_pixel\": 1, \"bytes_per_line\": 40",
                            "\"origin_x_bytes\": 40, \"origin_y_lines\": 40, \"picture\": {\"x\": 20, \"y\": 40",
                            "\"record\": \"prefix\"", "{\"index\": 0, \"offset\": 2906, \"size\": "})
    EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
  // Several files in text too, and standard input.
  Outcome text = Flicpack({"info", Sample("2422.flc"), At("hi.flc")});
  EXPECT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("\n\nfile:         " + At("hi.flc").string()), std::string::npos);
  flicrun::testing::ProcessOutcome piped = flicrun::testing::RunWithoutDisplay(
      "/bin/sh", {"-c", std::string(FLICPACK_EXE) + " info --frames - < '" + Sample("2422.flc") + "'"}, dir_);
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.out.rfind("file:         - (14572 bytes)", 0), 0u) << piped.out;
  // --frames: one line a record of the chain, chunks with their names and sizes.
  EXPECT_NE(piped.out.find("      0       2906"), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("     27 "), std::string::npos) << piped.out;
  EXPECT_NE(piped.out.find("4 palette, 8-bit components "), std::string::npos);
}

TEST_F(FlicpackTest, InfoGivesOneErrorLineForWhatIsNoAnimation) {
  Save(At("text.flc"), std::vector<uint8_t>(300, 'x'));
  std::vector<uint8_t> program = Load(FLICPACK_EXE);
  // A program whose last bytes point inside it, and one whose trailer points at no flic.
  std::vector<uint8_t> damaged = program;
  for (int i = 0; i < 4; ++i) damaged.push_back(0);
  Save(At("no-anim"), damaged);
  std::vector<uint8_t> off = program;
  off.insert(off.end(), 200, 'x');
  uint32_t at = uint32_t(program.size());
  for (int i = 0; i < 4; ++i) off.push_back(uint8_t(at >> (8 * i)));
  Save(At("bad-trailer"), off);
  struct Case {
    std::string file, says;
  };
  for (const Case& c : std::vector<Case>{
           {"text.flc", "not a FLI/FLC animation"},
           {"no-anim", "a program with no animation attached (its last 4 bytes point at offset 0"},
           {"bad-trailer", "a self-playing file with a damaged trailer: it points at offset " + std::to_string(at)}}) {
    SCOPED_TRACE(c.file);
    for (bool as_json : {false, true}) {
      std::vector<std::string> args{"info", At(c.file)};
      if (as_json) args.push_back("--json");
      Outcome r = Flicpack(args);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.err.rfind("flicpack info: " + At(c.file).string() + ": " + c.says, 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
      // In JSON the file keeps its place in the array, with its error.
      EXPECT_EQ(r.out, as_json ? "[\n{\n  \"file\": \"" + At(c.file).string() + "\",\n  \"error\": \"" +
                                     r.err.substr(15, r.err.size() - 16) + "\"\n}\n]\n"
                               : "") << r.out;
    }
  }
  // Sizes are unsigned: a chunk of 0xFFFFFFF0 bytes is that, not a negative number.
  enc::Animation a;
  a.width = 320;
  a.height = 200;
  a.frames.resize(2);
  a.frames[0].chunks.push_back(enc::Chunk{15, {}});
  std::vector<uint8_t> bytes = enc::Write(a);
  uint32_t huge = 0xFFFFFFF0u;
  for (int i = 0; i < 4; ++i) bytes[128 + 16 + i] = uint8_t(huge >> (8 * i));
  Save(At("huge.flc"), bytes);
  Outcome r = Flicpack({"info", "--frames", At("huge.flc")});
  EXPECT_NE(r.out.find("15 byte run 4294967280"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("-16"), std::string::npos) << r.out;
}

// A file cut short: the frames it lacks are missing frames of the first pass, whatever
// the player shows in their place; info fails the file, and encode and make warn of it.
TEST_F(FlicpackTest, InfoReportsTheFramesOfACutFileAsMissing) {
  const std::vector<uint8_t> whole = SmallFlc(64, 40, 3);  // frames 0 to 2 and the ring frame 3
  std::vector<uint32_t> starts;                               // of each frame, then the end
  for (uint32_t at = 128; at < whole.size(); at += uint32_t(whole[at] | whole[at + 1] << 8 | whole[at + 2] << 16))
    starts.push_back(at);
  starts.push_back(uint32_t(whole.size()));
  ASSERT_EQ(starts.size(), 5u);
  struct Case {
    const char* name;
    size_t length;
    int missing;
    std::string says;  // in the first pass's line
  };
  for (const Case& c : std::vector<Case>{
           {"whole", whole.size(), 0, "ends normally"},
           // Inside frame 0's last chunk, as a download broken off early leaves it.
           {"in-frame-0", starts[1] - 10, 4,
            "4 of them missing from the file: it ends inside frame 0 (" + std::to_string(starts[1] - starts[0] - 10) +
                " of its " + std::to_string(starts[1] - starts[0]) + " bytes), and frames 1 to 3 lie past its end"},
           {"in-frame-1", starts[1] + 30, 3, ""},
           {"after-frame-1", starts[2], 2, ""},
           {"no-ring", starts[3], 1, ""}}) {
    SCOPED_TRACE(c.name);
    const fs::path file = At(std::string(c.name) + ".flc");
    Save(file, std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(c.length)));
    // Where the player reads old data as a frame's header it may stop instead.
    CoreRun core = PlayInCore(Load(file), {"/L1"});
    ASSERT_EQ(core.output.empty(), !c.says.empty()) << core.output;

    Outcome text = Flicpack({"info", file});
    EXPECT_EQ(text.code, c.missing ? 1 : 0) << text.out;
    if (!c.says.empty()) {
      EXPECT_NE(text.out.find("first pass:   4 frames shown, " + c.says + "\n"), std::string::npos) << text.out;
    }
    EXPECT_NE(text.out.find(c.missing ? "a ring frame (missing)" : "a ring frame (present)"), std::string::npos) << text.out;
    Outcome js = Flicpack({"info", "--json", file});
    EXPECT_NE(js.out.find("\"missing_frames\": " + std::to_string(c.missing) + ","), std::string::npos) << js.out;
    EXPECT_NE(js.out.find(std::string("\"plays_whole\": ") + (c.missing ? "false" : "true")), std::string::npos);

    // encode warns of it as make does.
    Outcome made = Flicpack({"make", file, "-o", At(std::string(c.name) + "-self")});
    Outcome encoded = Flicpack({"encode", file, "-o", At(std::string(c.name) + "-again.flc")});
    EXPECT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(encoded.code, 0) << encoded.err;
    // The same warnings of the file (where the player stops each says so in its words;
    // the summary of what was written is another line, and only make can keep the file
    // as it is).
    auto warnings = [](const std::string& err, const std::string& command) {
      std::string prefix = "flicpack " + command + ": warning: ", kept;
      const std::string as_is = " (make --as-is keeps it as it is)";
      std::istringstream lines(err);
      for (std::string l; std::getline(lines, l);) {
        if (l.rfind(prefix, 0) != 0 || l.find("the player stops after") != std::string::npos) continue;
        if (size_t at = l.find(as_is); at != std::string::npos) l.erase(at, as_is.size());
        kept += l.substr(prefix.size()) + "\n";
      }
      return kept;
    };
    EXPECT_EQ(warnings(encoded.err, "encode"), warnings(made.err, "make"));
    EXPECT_EQ(encoded.err.find("warning: ") != std::string::npos, c.missing > 0) << encoded.err;
  }
}

// The first pass plays frames 0 to the header's count and every later pass frames 1 to the
// last (the ring frame; frame 1 when the header counts none): info's counts and times, in
// words of the right number.
TEST_F(FlicpackTest, InfoCountsTheFramesOfEachPassForEveryHeaderCount) {
  auto flic = [](int pictures, int count, bool second) {
    enc::PictureSequence seq;
    seq.width = 16, seq.height = 8, seq.speed = 50;
    seq.palettes.push_back(GreyPalette());
    for (int p = 0; p < pictures; ++p) seq.pictures.push_back(std::vector<uint8_t>(128, uint8_t(10 + p)));
    enc::Animation a = enc::AnimationFromPictures(seq);
    a.frame_count = uint16_t(count);
    if (!second) a.frames.resize(size_t(std::max(count, 1)));  // without the last frame a pass plays
    return enc::Write(a);
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int code;
    std::vector<std::string> text, json;
  };
  for (const Case& c : std::vector<Case>{
           {"count-0", flic(1, 0, true), 0,
            {"duration:     0.050 s a loop (1 frame); the first pass 0.050 s (1 frame)\n",
             "the header says 0, and every later pass plays frame 1 (present)\n",
             "first pass:   1 frame shown, ends normally\n"},
            {"\"duration_ms\": {\"first_pass\": 50, \"loop\": 50}"}},
           // Frame 1 missing: the first pass is whole, the later ones read past the end.
           {"count-0-alone", flic(1, 0, false), 1,
            {"duration:     0.050 s a loop (1 frame); the first pass 0.050 s (1 frame)\n",
             "the header says 0, and every later pass plays frame 1 (missing)\n",
             "first pass:   1 frame shown, ends normally; frame 1 (the one every later pass plays) lies past its end\n",
             "why:          the animation has 1 frame and nothing after it for the later passes to play,"},
            {"\"duration_ms\": {\"first_pass\": 50, \"loop\": 50}", "\"plays_whole\": false"}},
           {"count-1", flic(1, 1, true), 0,
            {"duration:     0.050 s a loop (1 frame); the first pass 0.100 s (2 frames)\n",
             "the header says 1 and a ring frame (present)\n", "first pass:   2 frames shown, ends normally\n"},
            {"\"duration_ms\": {\"first_pass\": 100, \"loop\": 50}"}},
           {"count-2", flic(2, 2, true), 0,
            {"duration:     0.100 s a loop (2 frames); the first pass 0.150 s (3 frames)\n",
             "the header says 2 and a ring frame (present)\n", "first pass:   3 frames shown, ends normally\n"},
            {"\"duration_ms\": {\"first_pass\": 150, \"loop\": 100}"}},
           {"count-2-no-ring", flic(2, 2, false), 1,
            {"the header says 2 and a ring frame (missing)\n", "first pass:   stops after 2 frames\n"},
            {"\"plays_whole\": false"}}}) {
    SCOPED_TRACE(c.name);
    const fs::path file = At(std::string(c.name) + ".flc");
    Save(file, c.file);
    Outcome text = Flicpack({"info", file});
    EXPECT_EQ(text.code, c.code) << text.out;
    for (const std::string& piece : c.text) EXPECT_NE(text.out.find(piece), std::string::npos) << piece << "\n" << text.out;
    EXPECT_EQ(text.out.find(" 1 frames"), std::string::npos) << text.out;
    Outcome json = Flicpack({"info", "--json", file});
    for (const std::string& piece : c.json) EXPECT_NE(json.out.find(piece), std::string::npos) << piece << "\n" << json.out;
  }
}

// What info says of what is no animation, and the header's fields in plain words.
TEST_F(FlicpackTest, InfoNamesPicturesAndEmptyFilesAndSaysTheHeaderPlainly) {
  Save(At("still.gif"), {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'});
  Save(At("still.png"), {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
  struct Case {
    std::string file, says;
  };
  for (const Case& c : std::vector<Case>{
           {"/dev/null", "/dev/null: empty (0 bytes)"},
           {At("still.gif"), At("still.gif").string() + ": a GIF picture, not a FLI/FLC animation: `flicpack encode`"},
           {At("still.png"), At("still.png").string() + ": a PNG picture, not a FLI/FLC animation: `flicpack encode`"}}) {
    Outcome r = Flicpack({"info", c.file});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("flicpack info: " + c.says, 0), 0u) << r.err;
  }

  // A date not set has no writer beside it; the flags are explained; one byte is a byte; a
  // record before the first frame shows its chunk count only when so many chunks fit in it.
  enc::Animation a = enc::AnimationFromPictures([] {
    enc::PictureSequence s;
    s.width = 32;
    s.height = 20;
    s.speed = 40;
    s.palettes.push_back(GreyPalette());
    s.pictures.emplace_back(32 * 20, uint8_t(7));
    return s;
  }());
  for (uint16_t chunks : {uint16_t(1), uint16_t(500)}) {
    SCOPED_TRACE(chunks);
    // A prefix record of 22 bytes: its header and one empty chunk.
    a.gap = {22, 0, 0, 0, 0x00, 0xF1, uint8_t(chunks), uint8_t(chunks >> 8), 0, 0, 0, 0, 0, 0, 0, 0,
             6, 0, 0, 0, 1, 0};
    std::vector<uint8_t> bytes = enc::Write(a);
    bytes[14] = 3;   // flags: finished
    bytes[26] = 4;   // a creator serial, with no creation date
    // Updated 1986-06-19 12:30:58 by Autodesk's library, in the MS-DOS date and time of the
    // format's first writers (the date in the high word).
    for (int k = 0; k < 4; ++k) bytes[30 + k] = uint8_t(0x0CD363DDu >> (8 * k)), bytes[34 + k] = uint8_t(0x464C4942u >> (8 * k));
    bytes.push_back(0);  // one byte after the ring frame
    Save(At("fields.flc"), bytes);
    Outcome r = Flicpack({"info", At("fields.flc")});
    for (const char* piece : {"\ncreated:      not set\n", "\nupdated:      1986-06-19 12:30:58, by 0x464C4942 (Autodesk FlicLib)\n",
                              "\nflags:        0x0003 (the writer finished the file",
                              "\nafter them:   1 byte\n", "1 byte after the last frame is never played"})
      EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    EXPECT_NE(r.out.find(chunks == 1 ? "prefix record (0xF100) at offset 128, 22 bytes, 1 chunk\n"
                                     : "prefix record (0xF100) at offset 128, 22 bytes\n"),
              std::string::npos) << r.out;
    // Its chunks in the list of records: the one that fits; none past its end.
    a.gap[16] = chunks == 1 ? 6 : 200;
    Save(At("fields.flc"), enc::Write(a));
    r = Flicpack({"info", "--frames", At("fields.flc")});
    EXPECT_NE(r.out.find(chunks == 1 ? "0xF100  [prefix] 1 unknown 6\n" : "0xF100  [prefix] \n"), std::string::npos) << r.out;
  }
}

// ---- command-line conventions ----------------------------------------------------------------

TEST_F(FlicpackTest, PlayPassesWhatFollowsTheDashesAndNamesTheProgramAfterTheAnimation) {
  // A stand-in player: a script that says what it was started as; the animation and the
  // trailer after its last line are never read by the shell.
  std::string script = "#!/bin/sh\necho \"$(basename \"$0\") $*\"\nexit 3\n";
  Save(At("player"), std::vector<uint8_t>(script.begin(), script.end()));
  Save(At("intro.flc"), SmallFlc());
  Outcome r = Flicpack({"play", At("intro.flc"), "--player", At("player"), "--", "/S0", "/L1"});
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(r.out, "intro.flc /S0 /L1\n");
  r = Flicpack({"play", At("intro.flc"), "/T", "--player", At("player")});
  EXPECT_EQ(r.out, "intro.flc /T\n");
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"intro.flc", "player"}));
}

TEST_F(FlicpackTest, MakeRefusesWhatThePlayerCannotShowAndProgramsThatAreNoPlayer) {
  Save(At("a.flc"), SmallFlc());
  enc::Animation wide;
  wide.width = 2000;
  wide.height = 100;
  wide.frames.resize(2);
  Save(At("wide.flc"), enc::Write(wide));
  // A first frame of line deltas on a VESA screen, kept as it is: the cause, and what
  // writes the chunks that screen takes.
  enc::Animation vesa{.width = 400, .height = 300};
  const std::vector<uint8_t> black(400 * 300, 0), box = [] {
    std::vector<uint8_t> p(400 * 300, 0);
    std::fill_n(p.begin() + 400 * 10 + 10, 50, uint8_t(3));
    return p;
  }();
  vesa.frames = {{.chunks = {enc::EncodeLineDelta(black, box, 400, 300)}}, {.chunks = {enc::EncodeLineDelta(box, box, 400, 300)}}};
  Save(At("vesa.flc"), enc::Write(vesa));
  std::string script = "#!/bin/sh\ntouch ran\n";
  Save(At("script"), std::vector<uint8_t>(script.begin(), script.end()));
  fs::permissions(At("script"), fs::perms(0755));
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  std::vector<Case> cases = {
      {{"make", At("a.flc"), "-o", At("o"), "--player", At("script")}, "not a flicrun player (it carries none of its messages)"},
      {{"make", At("a.flc"), "-o", At("o"), "--player", FLICPACK_EXE}, "not a flicrun player (it does not play"},
  };
#ifdef FLICRUN_EXE
  cases.push_back({{"make", At("wide.flc"), "-o", At("o"), "--player", FLICRUN_EXE},
                   "the player shows none of it: 256-colour pictures are shown up to 1024x768"});
  cases.push_back({{"make", At("vesa.flc"), "-o", At("o"), "--player", FLICRUN_EXE, "--as-is"},
                   "the player shows none of it: frame 0 has line deltas (type 12, as FLI files have them), which the "
                   "player decodes only on the 320x200 and the one-bit screens; for this 640x480 screen `flicpack encode` "
                   "writes word deltas (type 7); --force"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[5]);
    Outcome r = Flicpack(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(At("o")));
    std::vector<std::string> forced = c.args;
    forced.push_back("--force");
    r = Flicpack(forced);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(At("o")));
    fs::remove(At("o"));
  }
  EXPECT_FALSE(fs::exists(At("ran"))) << "a program without the player's messages is never run";
#ifdef FLICRUN_EXE
  EXPECT_EQ(Flicpack({"make", At("a.flc"), "-o", At("o"), "--player", FLICRUN_EXE}).code, 0);
#endif
}

}  // namespace
