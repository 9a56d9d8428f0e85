// flicpack app: the app's page template filled in with the players this installation has,
// each the very file `make --target` attaches, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using flicrun::testing::RunWithoutDisplay;

// Gathers six bits a character and takes a byte off the top as soon as eight are there. For
// "AQ==", A gives 0 and Q gives 16, twelve bits in all, so the byte is 16 >> 4 = 1 and the four
// bits left over are dropped. Characters outside the alphabet, the = padding among them, are
// skipped, so damaged text is not reported here.
std::vector<uint8_t> FromBase64(std::string_view text) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int have = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26
          : c >= '0' && c <= '9' ? c - '0' + 52 : c == '+' ? 62 : c == '/' ? 63 : -1;
    if (v < 0) continue;
    bits = bits << 6 | uint32_t(v);
    // The shift lowers have by 8 as it runs, so at most 6 bits wait between characters. Bits
    // already written out stay in the word until they fall off its top; the cast to uint8_t cuts
    // them away.
    if ((have += 6) >= 8) out.push_back(uint8_t(bits >> (have -= 8)));
  }
  return out;
}

// The bytes in the app's block for a target, or nothing when it has none.
std::vector<uint8_t> PlayerIn(const std::string& app, const std::string& target, const std::string& file) {
  // The tag has to match to the letter, attribute order included, or the target counts as absent.
  const std::string open = "<script type=\"application/octet-stream\" data-target=\"" + target +
                           "\" data-player-file=\"" + file + "\">";
  size_t at = app.find(open);
  if (at == std::string::npos) return {};
  at += open.size();
  return FromBase64(std::string_view(app).substr(at, app.find("</script>", at) - at));
}

class AppCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("flicpack-app-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder's name can recur from run to run, so whatever an aborted run left is cleared
    // first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AppCommand, FillsInThePlayersItHasEachAsMakeAttachesIt) {
  const fs::path tmpl = dir_ / "flicrun-app.html", out = dir_ / "app.html";
  flicrun::testing::Save(tmpl, {'<', 'p', '>', '@', 'F', 'L', 'I', 'C', 'R', 'U', 'N', '_', 'P', 'L', 'A', 'Y', 'E', 'R', 'S', '@',
                                '<', '/', 'p', '>'});
  auto p = RunWithoutDisplay(FLICPACK_EXE, {"app", "-o", out.string(), "--app", tmpl.string()}, dir_);
  ASSERT_EQ(p.code, 0) << p.err;
  const std::string app = flicrun::testing::ReadWholeFile(out);
  EXPECT_EQ(app.rfind("<p><script", 0), 0u) << app.substr(0, 80);
  EXPECT_EQ(app.substr(app.size() - 4), "</p>");
  // The host's player, under the name the app's core looks for it by.
  const std::vector<uint8_t> player = flicrun::testing::Load(FLICRUN_PLAYER);
  // PlayerIn gives no bytes for an absent block, which would equal an empty player, so the
  // comparison needs this check before it.
  ASSERT_FALSE(player.empty());
  EXPECT_EQ(PlayerIn(app, "linux-x86_64", "flicrun"), player);
  // Every other target's as make --target finds it: the bytes of the file make writes,
  // up to the animation.
  // One 320x200 picture, made with the project's flic writer.
  flicrun::encode::PictureSequence s;
  s.width = 320;
  s.height = 200;
  s.speed = 40;
  s.pictures.emplace_back(320 * 200, uint8_t(1));
  s.palettes.push_back({});
  const fs::path flc = dir_ / "a.flc";
  flicrun::testing::Save(flc, flicrun::encode::Write(flicrun::encode::AnimationFromPictures(s)));
  for (const auto& [target, file] : std::vector<std::pair<std::string, std::string>>{
           {"linux-arm64", "flicrun-linux-arm64"}, {"windows-x86_64", "flicrun-windows-x86_64.exe"}}) {
    std::vector<uint8_t> inside = PlayerIn(app, target, file);
    const fs::path made = dir_ / ("made-" + target);
    auto m = RunWithoutDisplay(FLICPACK_EXE, {"make", "--target", target, flc.string(), "-o", made.string()}, dir_);
    // Which players exist depends on the installation, so a failing make is no failure in itself:
    // the app must then lack that player too.
    if (m.code != 0) {
      EXPECT_TRUE(inside.empty()) << target << ": in the app, but make has no player for it";
      continue;
    }
    const std::vector<uint8_t> program = flicrun::testing::Load(made);
    // std::equal is true for an empty range and reads as many bytes of program as inside has, so
    // both sizes are checked before it runs.
    ASSERT_FALSE(inside.empty()) << target;
    ASSERT_LE(inside.size(), program.size());
    EXPECT_TRUE(std::equal(inside.begin(), inside.end(), program.begin())) << target;
  }
}

TEST_F(AppCommand, RefusesWhatIsNoAppTemplateAndAnotherKindOfOutput) {
  const fs::path none = dir_ / "plain.html", twice = dir_ / "twice.html";
  flicrun::testing::Save(none, {'<', 'p', '>'});
  const std::string marker = "@FLICRUN_PLAYERS@";
  std::vector<uint8_t> two(marker.begin(), marker.end());
  two.insert(two.end(), marker.begin(), marker.end());
  flicrun::testing::Save(twice, two);
  // The text in says must appear on stderr. The d.gif case also passes the template without a
  // marker, so it shows that the output's name is what gets reported.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"app", "-o", (dir_ / "a.html").string(), "--app", none.string()}, "not the app's page template"},
      {{"app", "-o", (dir_ / "b.html").string(), "--app", twice.string()}, "not the app's page template"},
      {{"app", "-o", (dir_ / "c.html").string(), "--app", (dir_ / "missing.html").string()}, "missing.html"},
      {{"app", "-o", (dir_ / "d.gif").string(), "--app", none.string()}, "d.gif"},
  };
  for (const auto& c : cases) {
    auto p = RunWithoutDisplay(FLICPACK_EXE, c.args, dir_);
    EXPECT_NE(p.code, 0) << c.args[2];
    EXPECT_NE(p.err.find(c.says), std::string::npos) << p.err;
    // In each case args[2] is the path after -o; a refusal must not leave a file there.
    EXPECT_FALSE(fs::exists(c.args[2])) << c.args[2];
  }
}

}  // namespace
