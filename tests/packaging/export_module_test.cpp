// flicpack's export module as it is found and loaded: no run but one that writes an FFmpeg
// or libwebp format loads those libraries, and a module that cannot be loaded (its
// libraries missing, or the file damaged or of another build) is one line that says what
// to install.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using flicrun::testing::ProcessOutcome;

class ExportModule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "flicpack-module-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
    ASSERT_EQ(Flicpack(FLICPACK_EXE, {"demo", "-o", At("demo.flc")}).code, 0);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }

  // flicpack with the dynamic loader telling on stderr which files it loads.
  ProcessOutcome Flicpack(const std::string& program, std::vector<std::string> args, bool show_loads = false) {
    if (show_loads) args.insert(args.begin(), {"LD_DEBUG=files", program});
    return flicrun::testing::RunWithoutDisplay(show_loads ? "/usr/bin/env" : program, args, dir_, 120);
  }

  fs::path dir_;
};

bool Loads(const ProcessOutcome& r, const std::string& file) {
  return r.err.find("file=" + file) != std::string::npos;
}

TEST_F(ExportModule, OnlyAVideoExportLoadsFfmpegAndLibwebp) {
  struct Run {
    std::vector<std::string> args;
    bool loads;
  } runs[] = {
      {{"--version"}, false},
      {{"info", At("demo.flc")}, false},
      {{"export", At("demo.flc"), "-o", At("demo.gif"), "--frames", "0-1"}, false},
      {{"thumbnail", At("demo.flc"), At("thumb.png")}, false},
      {{"export", At("demo.flc"), "-o", At("demo.webp"), "--frames", "0-1"}, true},
      {{"export", At("demo.flc"), "-o", At("demo.mkv"), "--frames", "0-1"}, true},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.args[0] + (run.args.size() > 3 ? " " + run.args[3] : ""));
    ProcessOutcome r = Flicpack(FLICPACK_EXE, run.args, true);
    ASSERT_EQ(r.code, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(Loads(r, "libavcodec.so"), run.loads);
    EXPECT_EQ(Loads(r, "libwebp.so"), run.loads);
    EXPECT_EQ(r.err.find("flicpack-video.so") != std::string::npos, run.loads);
  }
}

// A flicpack copied elsewhere with a module beside it takes that one first.
TEST_F(ExportModule, ModuleThatCannotBeLoadedIsOneLineSayingWhatToInstall) {
  struct Broken {
    const char* name;
    std::string module;  // copied beside flicpack as its module; "" for a damaged file
    std::vector<std::string> said;
  } cases[] = {
      {"its libraries missing", NEEDS_MISSING_LIBRARY_MODULE,
       {"WebP is written with FFmpeg's and libwebp's libraries, which are missing",
        "libflicrun_gone.so", "install"}},
      {"damaged", "", {"flicpack-video.so cannot be loaded", "install flicpack again"}},
      {"another library", GONE_LIBRARY, {"the export module of another build of flicpack"}},
  };
  for (const Broken& b : cases) {
    SCOPED_TRACE(b.name);
    fs::path copy = dir_ / "copy";
    fs::remove_all(copy);
    fs::create_directory(copy);
    fs::copy_file(FLICPACK_EXE, copy / "flicpack");
    if (b.module.empty())
      flicrun::testing::Save(copy / "flicpack-video.so", std::vector<uint8_t>(4096, 0x7F));
    else
      fs::copy_file(b.module, copy / "flicpack-video.so");
    ProcessOutcome r = Flicpack((copy / "flicpack").string(), {"export", At("demo.flc"), "-o", At("out.webp")});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err.rfind("flicpack export: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const std::string& s : b.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(At("out.webp")));
    // Everything else works without it.
    EXPECT_EQ(Flicpack((copy / "flicpack").string(), {"export", At("demo.flc"), "-o", At("out.gif"), "--frames", "0"}).code, 0);
  }
}

}  // namespace
