// `flicpack make --target` as a user runs it: the files for each system, named after the
// base name when there are several; every system's file taken back apart by extract, info
// and make; the refusals; and a flicpack that has no other players saying how to get them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"
#include "support/process.h"

namespace flicrun {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOutcome;
using testing::ReadWholeFile;

class MakeTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/flicrun-make-targets-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    fs::create_directories(dir_ / "scratch");
    encode::PictureSequence sequence;
    sequence.width = 64;
    sequence.height = 40;
    sequence.palettes.push_back(encode::Palette{});
    sequence.palettes[0][3] = 255;
    for (int p = 0; p < 3; ++p) sequence.pictures.push_back(std::vector<uint8_t>(64 * 40, uint8_t(p)));
    flic_ = encode::Write(encode::AnimationFromPictures(sequence));
    std::ofstream(dir_ / "in.flc", std::ios::binary)
        .write(reinterpret_cast<const char*>(flic_.data()), std::streamsize(flic_.size()));
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProcessOutcome Flicpack(std::vector<std::string> args, const std::string& program = FLICPACK_EXE) {
    return testing::RunWithoutDisplay(program, args, dir_ / "scratch", 120);
  }
  std::string In() const { return (dir_ / "in.flc").string(); }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  std::vector<uint8_t> flic_;
};

struct Built {
  const char* target;
  const char* suffix;
};

// The targets built with these tests, and the names their files get beside the others'.
std::vector<Built> BuiltTargets() {
  std::vector<Built> built{{"linux-x86_64", ""}};
#ifdef FLICRUN_ARM64_EXE
  built.push_back({"linux-arm64", "-arm64"});
#endif
#ifdef FLICRUN_WINDOWS_EXE
  built.push_back({"windows-x86_64", ".exe"});
#endif
  return built;
}

TEST_F(MakeTargets, SeveralTargetsWriteOneFileEachThatTheToolsTakeApart) {
  std::vector<std::string> args{"make", In(), "-o", At("party")};
  for (const Built& b : BuiltTargets()) args.insert(args.end(), {"--target", b.target});
  ProcessOutcome made = Flicpack(args);
  ASSERT_EQ(made.code, 0) << made.err;
  for (const Built& b : BuiltTargets()) {
    SCOPED_TRACE(b.target);
    const std::string file = At(std::string("party") + b.suffix);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none);
    // The animation, byte for byte.
    ProcessOutcome back = Flicpack({"extract", file, "-o", At("back.flc")});
    ASSERT_EQ(back.code, 0) << back.err;
    const std::string extracted = ReadWholeFile(At("back.flc"));
    EXPECT_EQ(std::vector<uint8_t>(extracted.begin(), extracted.end()), flic_);
    // Info names the system.
    ProcessOutcome info = Flicpack({"info", "--json", file});
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find(std::string("\"player_system\": \"") + b.target + "\""), std::string::npos) << info.out;
    // Re-packed for the same system, the file comes out the same.
    ProcessOutcome again = Flicpack({"make", file, "--target", b.target, "-o", At("again")});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(ReadWholeFile(At("again")), ReadWholeFile(file));
    fs::remove(At("again"));
  }
}

// One target writes OUT as named; a player named without a target makes a file for the
// system that player is for.
TEST_F(MakeTargets, OneTargetWritesTheNameGivenAndANamedPlayerSaysWhichSystem) {
  for (const Built& b : BuiltTargets()) {
    SCOPED_TRACE(b.target);
    ProcessOutcome one = Flicpack({"make", In(), "--target", b.target, "-o", At("one")});
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_FALSE(fs::exists(At(std::string("one") + b.suffix)) && *b.suffix);
    ProcessOutcome named = Flicpack({"make", In(), "--player", At("one"), "-o", At("two")});
    ASSERT_EQ(named.code, 0) << named.err;
    ProcessOutcome info = Flicpack({"info", At("two")});
    EXPECT_NE(info.out.find(std::string("for ") + b.target), std::string::npos) << info.out;
    fs::remove(At("one"));
    fs::remove(At("two"));
  }
}

TEST_F(MakeTargets, RefusesWhatCannotBeMade) {
  struct Refusal {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  std::vector<Refusal> refusals = {
      {{"--target", "macos"}, 2, "--target: macos is not a target (linux-x86_64, linux-arm64, windows-x86_64, html)"},
      {{"--target", "linux-x86_64", "--target", "html", "--player", FLICRUN_EXE}, 2, "--player names the player of one target"},
      {{"--options", "/L1"}, 2, "--options is for the web page"},
  };
#ifdef FLICRUN_WINDOWS_EXE
  refusals.push_back({{"--target", "windows-x86_64", "--player", FLICRUN_EXE}, 1,
                      "a player for linux-x86_64, not for windows-x86_64"});
#endif
  for (const Refusal& r : refusals) {
    std::vector<std::string> args{"make", In(), "-o", At("out")};
    args.insert(args.end(), r.args.begin(), r.args.end());
    ProcessOutcome got = Flicpack(args);
    EXPECT_EQ(got.code, r.code) << got.err;
    EXPECT_EQ(got.err.rfind("flicpack make: ", 0), 0u) << got.err;
    EXPECT_NE(got.err.find(r.says), std::string::npos) << got.err;
    EXPECT_FALSE(fs::exists(At("out")));
  }
}

// Whether this build has the player (or page) of a target, so that make can write its file.
bool Available(const std::string& target) {
  if (target == "linux-x86_64") return true;
#ifdef FLICRUN_WINDOWS_EXE
  if (target == "windows-x86_64") return true;
#endif
#ifdef FLICRUN_WEB_BUILT
  if (target == "html") return true;
#endif
  return false;
}

// The output's name against make's targets: .exe and .html choose theirs where nothing else
// does, several targets take a name in one of their suffixes as the base name, and a name
// that contradicts the targets asked for, or promises another kind of file, is refused in
// one line. Each --target comes before the input here: it takes one value, not the input.
TEST_F(MakeTargets, OutputNamesAgainstTargets) {
  struct Case {
    std::vector<std::string> options;
    std::string name;
    std::vector<std::pair<std::string, std::string>> written;  // file, target; none for a refusal
    std::string says;
  };
  const std::vector<Case> cases = {
      {{}, "party", {{"party", "linux-x86_64"}}, ""},
      {{}, "party.exe", {{"party.exe", "windows-x86_64"}}, ""},
      {{}, "PARTY.EXE", {{"PARTY.EXE", "windows-x86_64"}}, ""},
      {{}, "page.html", {{"page.html", "html"}}, ""},
      {{}, "page.htm", {{"page.htm", "html"}}, ""},
      {{"--html"}, "page.html", {{"page.html", "html"}}, ""},
      {{"--target", "windows-x86_64"}, "party.exe", {{"party.exe", "windows-x86_64"}}, ""},
      // Written as named, with a warning: Windows would not start it by that name.
      {{"--target", "windows-x86_64"}, "party", {{"party", "windows-x86_64"}}, ""},
      {{"--target", "linux-x86_64,windows-x86_64"}, "both.exe", {{"both", "linux-x86_64"}, {"both.exe", "windows-x86_64"}}, ""},
      {{"--target", "linux-x86_64", "--target", "html"}, "both.html", {{"both", "linux-x86_64"}, {"both.html", "html"}}, ""},
      {{"--target", "linux-x86_64"}, "party.exe", {}, "party.exe names a Windows program; --target linux-x86_64 writes a Linux program"},
      {{"--html"}, "party.exe", {}, "names a Windows program; --html writes a web page"},
      {{"--target", "windows-x86_64"}, "page.html", {}, "names a web page; --target windows-x86_64 writes a Windows program"},
      {{"--target", "linux-x86_64", "--target", "html"}, "both.exe", {}, "windows-x86_64 is not among the targets (linux-x86_64, html)"},
      {{"--player", FLICRUN_EXE}, "party.exe", {}, "names a Windows program, and --player " FLICRUN_EXE " is a player for linux-x86_64"},
      {{}, "party.gif", {}, "make writes a self-playing file; a GIF is written by 'flicpack gif'"},
      {{}, "party.flc", {}, "an FLC is written by 'flicpack encode'"},
      {{}, "party.mp4", {}, "an MP4 video is written by 'flicpack export'"},
  };
  fs::create_directories(dir_ / "out");
  for (const Case& c : cases) {
    std::vector<std::string> args{"make"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {In(), "-o", At("out/" + c.name)});
    std::string line;
    for (const std::string& o : c.options) line += o + " ";
    SCOPED_TRACE(line + "-o " + c.name);
    ProcessOutcome got = Flicpack(args);
    bool available = true;
    for (const auto& [file, target] : c.written) available = available && Available(target);
    if (c.written.empty()) {
      EXPECT_EQ(got.code, 2) << got.err;
      EXPECT_EQ(got.err.rfind("flicpack make: ", 0), 0u) << got.err;
      EXPECT_NE(got.err.find(c.says), std::string::npos) << got.err;
      EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
    } else if (!available) {
      // The target was chosen: its missing player says so.
      EXPECT_EQ(got.code, 1) << got.err;
      EXPECT_TRUE(got.err.find("no player for windows-x86_64 here") != std::string::npos ||
                  got.err.find("no web player found") != std::string::npos) << got.err;
    } else {
      ASSERT_EQ(got.code, 0) << got.err;
      std::vector<std::string> files;
      for (const auto& [file, target] : c.written) {
        files.push_back(file);
        if (target == "html") {
          EXPECT_EQ(ReadWholeFile(At("out/" + file)).rfind("<", 0), 0u) << file;
          continue;
        }
        ProcessOutcome info = Flicpack({"info", "--json", At("out/" + file)});
        EXPECT_NE(info.out.find("\"player_system\": \"" + target + "\""), std::string::npos) << file << info.out;
      }
      std::sort(files.begin(), files.end());
      EXPECT_EQ(testing::Listing(dir_ / "out"), files);
      // A Windows program not named .exe is written as named, with one line that says so.
      for (const auto& [file, target] : c.written) {
        const bool exe = file.size() > 4 && (file.ends_with(".exe") || file.ends_with(".EXE"));
        const std::string warning = "flicpack make: warning: " + At("out/" + file) +
                                    ": Windows runs programs whose names end in .exe\n";
        EXPECT_EQ(got.err.find(warning) != std::string::npos, target == "windows-x86_64" && !exe) << got.err;
      }
    }
    if (c.written.empty()) EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
  }
}

// A program with nothing attached is a program, not a self-playing file: its sections end
// where the trailer would point.
TEST_F(MakeTargets, APlayerAloneIsNoSelfPlayingFile) {
  std::vector<std::string> players{FLICRUN_EXE};
#ifdef FLICRUN_ARM64_EXE
  players.push_back(FLICRUN_ARM64_EXE);
#endif
#ifdef FLICRUN_WINDOWS_EXE
  players.push_back(FLICRUN_WINDOWS_EXE);
#endif
  for (const std::string& player : players) {
    ProcessOutcome info = Flicpack({"info", player});
    EXPECT_EQ(info.code, 1) << player;
    EXPECT_NE(info.err.find("a program with no animation attached"), std::string::npos) << info.err;
    ProcessOutcome extract = Flicpack({"extract", player, "-o", At("x.flc")});
    EXPECT_EQ(extract.code, 1) << player;
  }
}

// Installed without the other systems' players (a copy alone in a folder), flicpack lists
// them as missing and says how to get the one asked for.
TEST_F(MakeTargets, AMissingPlayerSaysHowToGetIt) {
  if (fs::exists(FLICPACK_INSTALLED_TARGETS "/flicrun-linux-arm64"))
    GTEST_SKIP() << "the ARM player is installed on this machine";
  fs::create_directories(dir_ / "alone");
  const fs::path alone = dir_ / "alone" / "flicpack";
  fs::copy_file(FLICPACK_EXE, alone);
  ProcessOutcome help = Flicpack({"help", "make"}, alone.string());
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("linux-arm64"), std::string::npos);
  EXPECT_NE(help.out.find("not installed here"), std::string::npos) << help.out;
  ProcessOutcome make = Flicpack({"make", In(), "--target", "linux-arm64", "-o", At("out")}, alone.string());
  EXPECT_EQ(make.code, 1);
  EXPECT_NE(make.err.find("no player for linux-arm64 here"), std::string::npos) << make.err;
  EXPECT_NE(make.err.find("apt-get install g++-aarch64-linux-gnu qemu-user"), std::string::npos) << make.err;
  EXPECT_FALSE(fs::exists(At("out")));
}

}  // namespace
}  // namespace flicrun
