// flicpack make --html: the page written from the template, what it refuses, and what it
// says when there is no web player.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"
#include "services/files.h"
#include "support/process.h"
#include "write/html_page.h"

namespace {

namespace fs = std::filesystem;
using flicrun::testing::RunWithoutDisplay;

// The two data elements carry no ids here, so tests on this template find them by their text or by
// their order: options first, animation last.
constexpr std::string_view kTemplate =
    "<title>@FLICRUN_TITLE@</title><script type=\"application/octet-stream\">@FLICRUN_OPTIONS@"
    "</script><script type=\"application/octet-stream\">@FLICRUN_ANIMATION@</script>";

// The title is text and gets its markup characters escaped; options and animation become base64,
// whose alphabet has no <, so a "</script>" inside them cannot end the element. The animation's 11
// bytes give 16 characters: the nine of "</script>" fill three groups, and 0, 255 become "AP8=".
TEST(ComposePage, FillsEachMarkerWithDataThatCannotBeMarkup) {
  const std::vector<uint8_t> animation{'<', '/', 's', 'c', 'r', 'i', 'p', 't', '>', 0, 255};
  std::string page = flicpack::ComposePage(kTemplate, animation, "/L1 </script>", "a<b>&\"'c");
  EXPECT_EQ(page,
            "<title>a&lt;b&gt;&amp;&quot;&#39;c</title><script type=\"application/octet-stream\">"
            "L0wxIDwvc2NyaXB0Pg==</script><script type=\"application/octet-stream\">"
            "PC9zY3JpcHQ+AP8=</script>");
  // Every length of the last group of base64.
  EXPECT_NE(flicpack::ComposePage(kTemplate, std::vector<uint8_t>{1}, "", "t").find(">AQ==<"), std::string::npos);
  // The > and < in the search text tie the match to the whole content of an element, so missing or
  // surplus padding fails: one byte ends in ==, two in =, three in none.
  EXPECT_NE(flicpack::ComposePage(kTemplate, std::vector<uint8_t>{1, 2}, "", "t").find(">AQI=<"), std::string::npos);
  EXPECT_NE(flicpack::ComposePage(kTemplate, std::vector<uint8_t>{1, 2, 3}, "", "t").find(">AQID<"), std::string::npos);
}

// A marker that is absent and one that comes twice are both refused with Failure, the first on a
// template with no marker at all.
TEST(ComposePage, RefusesATemplateWithoutEachMarkerOnce) {
  const std::vector<uint8_t> animation{1};
  EXPECT_THROW(flicpack::ComposePage("<html></html>", animation, "", "t"), flicpack::Failure);
  std::string twice = std::string(kTemplate) + "@FLICRUN_ANIMATION@";
  EXPECT_THROW(flicpack::ComposePage(twice, animation, "", "t"), flicpack::Failure);
}

// The page's shape as the web player's template has it: its data in elements of their own.
constexpr std::string_view kPlayerTemplate =
    "<!DOCTYPE html>\n<title>@FLICRUN_TITLE@</title>\n<script type=\"application/octet-stream\" "
    "id=\"flicrun-options\">@FLICRUN_OPTIONS@</script>\n<script type=\"application/octet-stream\" "
    "id=\"flicrun-animation\">@FLICRUN_ANIMATION@</script>\n<script>front();</script>\n";

// Composes a page and reads it back, so ComposePage and ReadPage are held to the same format. With
// n = 0 the page must still be recognised, giving content whose animation is empty.
TEST(ReadPage, GivesBackWhatThePageWasMadeWith) {
  // Every length of base64's last group, and bytes that are markup.
  for (size_t n : {0, 1, 2, 3, 4, 5, 300}) {
    std::vector<uint8_t> animation(n);
    // The first byte is 60, the character <. As 37 is odd, 256 steps in a row reach each byte
    // value once, so the 300-byte round covers them all.
    for (size_t i = 0; i < n; ++i) animation[i] = uint8_t(i * 37 + 60);
    std::string page = flicpack::ComposePage(kPlayerTemplate, animation, "/L1 </script>", "t");
    auto content = flicpack::ReadPage(std::span(reinterpret_cast<const uint8_t*>(page.data()), page.size()));
    ASSERT_TRUE(content) << n;
    EXPECT_EQ(content->animation, animation) << n;
    EXPECT_EQ(content->options, "/L1 </script>");
  }
  auto read = [](std::string_view text) {
    return flicpack::ReadPage(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  };
  // Not pages: a flic, markup without the player's data.
  EXPECT_FALSE(read("\x80\x00\x00\x00\x12\xAF id=\"flicrun-animation\">AA==</script>"));
  // Markup without the data gives an empty result, not an exception; callers can tell it from a
  // damaged page, which throws.
  EXPECT_FALSE(read("<html><body>hello</body></html>"));
  // A page whose data is no base64 is damaged, not something else.
  std::string damaged = flicpack::ComposePage(kPlayerTemplate, std::vector<uint8_t>{1, 2, 3}, "", "t");
  // "AQID" is the base64 of 1, 2, 3. The replacement has the same length, so the group stays
  // complete and only the * outside the alphabet is wrong.
  damaged.replace(damaged.find("AQID"), 4, "AQ*D");
  EXPECT_THROW(read(damaged), flicpack::Failure);
}

// Runs the flicpack program itself on files in a folder of the test's own. The process id and the
// test's name in the folder's name keep runs side by side apart.
class MakeHtml : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("flicpack-html-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Returns the path, so a call can stand right in an argument list. The stream is a temporary,
  // closed at the end of its statement, so the file is complete before flicpack reads it; a second
  // call with the same name replaces the file.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  // A valid animation of one picture: 64000 pixels of colour 1 and a zeroed palette. The tests
  // need its bytes to be accepted and carried through, not to show anything.
  std::vector<uint8_t> Flic() {
    flicrun::encode::PictureSequence s;
    s.width = 320;
    s.height = 200;
    s.speed = 40;
    s.pictures.emplace_back(320 * 200, uint8_t(1));
    s.palettes.push_back({});
    return flicrun::encode::Write(flicrun::encode::AnimationFromPictures(s));
  }
  fs::path dir_;
};

TEST_F(MakeHtml, WritesThePageWithTheAnimationAndTheOptions) {
  std::string tmpl = Write("page.html", std::vector<uint8_t>(kTemplate.begin(), kTemplate.end()));
  std::string input = Write("intro.flc", Flic());
  std::string out = (dir_ / "intro.html").string();
  auto p = RunWithoutDisplay(FLICPACK_EXE, {"make", "--html", input, "-o", out, "--player", tmpl, "--options", "/L1"}, dir_);
  ASSERT_EQ(p.code, 0) << p.err;
  std::string page = flicrun::testing::ReadWholeFile(out);
  EXPECT_EQ(page.find("<title>intro</title>"), 0u);
  // "L0wx" is the base64 of "/L1", three bytes and so without padding.
  EXPECT_NE(page.find(">L0wx<"), std::string::npos);
  // The page is a document, so it must not get the execute bit that a program would need.
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(MakeHtml, TakesWhatMakeTakesAGifIncluded) {
  std::string tmpl = Write("page.html", std::vector<uint8_t>(kTemplate.begin(), kTemplate.end()));
  std::string gif = std::string(FLICRUN_SAMPLES) + "/shapes-transparent.gif";
  if (!fs::exists(gif)) GTEST_SKIP() << "no sample " << gif;
  std::string out = (dir_ / "shapes.html").string();
  auto p = RunWithoutDisplay(FLICPACK_EXE, {"make", "--html", gif, "-o", out, "--player", tmpl}, dir_);
  ASSERT_EQ(p.code, 0) << p.err;
  std::string page = flicrun::testing::ReadWholeFile(out);
  // The animation is an FLC: its header's magic word AF12h is its bytes 4 and 5.
  EXPECT_EQ(page.find("@FLICRUN_ANIMATION@"), std::string::npos);
  const std::string open = "<script type=\"application/octet-stream\">";
  // Both data elements open with the same tag, so the search runs from the end to reach the
  // animation's, the last one.
  size_t data = page.rfind(open) + open.size();
  ASSERT_LT(data + 8, page.size());
  auto digit = [](char c) {
    return uint32_t(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c));
  };
  uint32_t second = 0;  // bytes 3 to 5
  // Four base64 characters carry three bytes, so characters 4 to 7 hold bytes 3 to 5 without the
  // four before them being decoded.
  for (int i = 4; i < 8; ++i) second = second << 6 | digit(page[data + size_t(i)]);
  // The mask drops byte 3, the end of the size field. Bytes 4 and 5 are read here in file order,
  // 12h then AFh, so the little-endian AF12h appears as 12AFh.
  EXPECT_EQ(second & 0xFFFF, 0x12AFu) << page.substr(data, 8);
}

TEST_F(MakeHtml, RefusesWhatMakeRefusesAndLeavesNoFile) {
  std::string tmpl = Write("page.html", std::vector<uint8_t>(kTemplate.begin(), kTemplate.end()));
  std::string input = Write("notes.txt", std::vector<uint8_t>(300, 'x'));
  std::string out = (dir_ / "notes.html").string();
  // In turn: an input that is no animation, an input that does not exist, a good input with a
  // template lacking the markers, and one file named as input, output and template at once.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"make", "--html", input, "-o", out, "--player", tmpl},
        {"make", "--html", (dir_ / "missing.flc").string(), "-o", out, "--player", tmpl},
        {"make", "--html", Write("x.flc", Flic()), "-o", out, "--player", input},
        {"make", "--html", tmpl, "-o", tmpl, "--player", tmpl}}) {
    auto p = RunWithoutDisplay(FLICPACK_EXE, args, dir_);
    EXPECT_EQ(p.code, 1) << p.err;
    EXPECT_EQ(p.err.rfind("flicpack make: ", 0), 0u) << p.err;
    // One newline in all means the refusal is a single line, with no usage text after it.
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
    EXPECT_FALSE(fs::exists(out));
  }
  // Options the page's player stops on are refused when the page is made, with what the
  // player says; the options it takes pass.
  struct OptionsCase {
    std::string options;
    std::string said;  // empty: taken
  };
  // The second case has a good option before the bad one, and only the bad one is to be quoted.
  // The taken ones cover options run together without a space, lower case, and an empty string.
  for (const OptionsCase& c : {OptionsCase{"/X", "Illegal parameter: /X"},
                               {"/L1 /Zq", "Error: Bad parameter, \"/Zq\"."},
                               {"/L1/T", ""},
                               {"/s9 /l2 /noxms", ""},
                               {"", ""}}) {
    auto q = RunWithoutDisplay(FLICPACK_EXE, {"make", "--html", Write("o.flc", Flic()), "-o", out, "--player", tmpl,
                                              "--options", c.options}, dir_);
    if (c.said.empty()) {
      EXPECT_EQ(q.code, 0) << c.options << ": " << q.err;
      // A page left by a taken case would make the check for no file fail in a refused case after
      // it.
      fs::remove(out);
      continue;
    }
    // Bad options exit with 2, while the bad files above exit with 1.
    EXPECT_EQ(q.code, 2) << c.options << ": " << q.err;
    EXPECT_EQ(q.err.rfind("flicpack make: --options", 0), 0u) << q.err;
    EXPECT_NE(q.err.find(c.said), std::string::npos) << q.err;
    EXPECT_FALSE(fs::exists(out)) << c.options;
  }
  // --options belongs to --html.
  auto p = RunWithoutDisplay(FLICPACK_EXE, {"make", input, "-o", out, "--options", "/L1"}, dir_);
  EXPECT_NE(p.code, 0);
}

// info, extract and play take the page as the animation it holds.
TEST_F(MakeHtml, InfoExtractAndPlayReadThePage) {
  // This template gives its data elements ids, as the pages in the ReadPage test have them.
  std::string tmpl = Write("page.html", std::vector<uint8_t>(kPlayerTemplate.begin(), kPlayerTemplate.end()));
  std::string input = Write("intro.flc", Flic());
  std::string page = (dir_ / "intro.html").string();
  auto made = RunWithoutDisplay(FLICPACK_EXE, {"make", "--html", input, "-o", page, "--player", tmpl, "--options", "/L1 /T"}, dir_);
  ASSERT_EQ(made.code, 0) << made.err;

  auto info = RunWithoutDisplay(FLICPACK_EXE, {"info", page}, dir_);
  EXPECT_EQ(info.code, 0) << info.err;
  EXPECT_NE(info.out.find("a self-playing web page)"), std::string::npos) << info.out;
  // The size expected is that of the FLC put in, not of the page or its longer base64 text.
  EXPECT_NE(info.out.find("held in the page, " + std::to_string(fs::file_size(input)) + " bytes; it plays with \"/L1 /T\""),
            std::string::npos) << info.out;
  auto json = RunWithoutDisplay(FLICPACK_EXE, {"info", "--json", page}, dir_);
  EXPECT_NE(json.out.find("\"web_page\": {\"options\": \"/L1 /T\"}"), std::string::npos) << json.out;

  std::string back = (dir_ / "back.flc").string();
  auto extract = RunWithoutDisplay(FLICPACK_EXE, {"extract", page, "-o", back}, dir_);
  ASSERT_EQ(extract.code, 0) << extract.err;
  EXPECT_EQ(flicrun::testing::ReadWholeFile(back), flicrun::testing::ReadWholeFile(input));

  // The page's own options when none are given (/T: the timer line), else those given.
  auto play = RunWithoutDisplay(FLICPACK_EXE, {"play", page}, dir_);
  EXPECT_EQ(play.code, 0) << play.err;
  EXPECT_EQ(play.out.rfind("timer=", 0), 0u) << play.out;
  // Options given replace the page's as a set. Were they added to its "/L1 /T", the /T would still
  // print the timer line and the output would not be empty.
  play = RunWithoutDisplay(FLICPACK_EXE, {"play", page, "/L1"}, dir_);
  EXPECT_EQ(play.code, 0) << play.err;
  EXPECT_EQ(play.out, "");

  // A damaged page: one line saying so.
  std::string text = flicrun::testing::ReadWholeFile(page);
  // The text searched for is 23 characters long, so 24 puts the * behind the first base64
  // character, inside the data, and leaves the tag whole.
  text.insert(text.find("id=\"flicrun-animation\">") + 24, "*");
  std::string damaged = Write("damaged.html", std::vector<uint8_t>(text.begin(), text.end()));
  auto bad = RunWithoutDisplay(FLICPACK_EXE, {"info", damaged}, dir_);
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err, "flicpack info: " + damaged + ": a web page of flicpack's whose animation data is damaged (not base64)\n");
}

// No --player is given, so flicpack has to look for the web player itself. Running a copy from the
// test's folder takes away whatever lies beside the built program.
TEST_F(MakeHtml, SaysHowToGetTheWebPlayerWhenThereIsNone) {
  // A flicpack with nothing beside it and not the build's own finds no web player (unless
  // one is installed on this machine).
  fs::path copy = dir_ / "flicpack";
  fs::copy_file(FLICPACK_EXE, copy);
  fs::permissions(copy, fs::perms::owner_all);
  // An installed player would be found by the copy as well, and make would then have no reason to
  // fail.
  if (fs::exists(FLICPACK_INSTALLED_WEB_PLAYER)) GTEST_SKIP() << "a web player is installed";
  auto p = RunWithoutDisplay(copy.string(), {"make", "--html", Write("a.flc", Flic()), "-o", (dir_ / "a.html").string()}, dir_);
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find("no web player found"), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("emscripten"), std::string::npos) << p.err;
  EXPECT_FALSE(fs::exists(dir_ / "a.html"));
}

}  // namespace
