// flicpack for game assets, as users run it: the timing a game used (--speed, --fps),
// whole folders at once, and a key colour made transparent in the exports.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"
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

// ---- whole folders ------------------------------------------------------------------------

// Every file under `folder`, by its path below it, with its bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Tree(const fs::path& folder) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file())
      files.emplace_back(e.path().lexically_relative(folder).generic_string(), flicrun::testing::Load(e.path()));
  std::sort(files.begin(), files.end());
  return files;
}

size_t Lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

TEST_F(AssetsTest, AFolderOfFiftyWithTwoDamagedGivesFortyEightAndNamesTheTwo) {
  for (int i = 0; i < 50; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ANIM/U%02d.FLC", i);
    std::vector<uint8_t> flic = SmallFlic(2 + i % 3, 40, i);
    if (i == 17) flic.resize(300);             // cut short: the player stops in its first frame
    if (i == 33) std::fill(flic.begin(), flic.end(), uint8_t(0x5A));  // no flic at all
    Save(name, flic);
  }
  Save("ANIM/README.TXT", {'h', 'i', '\n'});
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    fs::path out = At(std::string("out-") + jobs);
    Outcome r = Flicpack({"export", At("ANIM"), "-o", out.string() + "/", "--format", "gif", "-j", jobs});
    EXPECT_EQ(r.code, 1) << r.err;
    // One line for each damaged file, naming it, and the summary.
    EXPECT_EQ(Lines(r.err), 3u) << r.err;
    EXPECT_NE(r.err.find("U17.FLC: the player stopped"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("U33.FLC: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("flicpack export: 48 converted, 1 skipped, 2 failed\n"), std::string::npos) << r.err;
    // The others whole, named after their inputs; nothing for the two (the player showed
    // nothing of the one cut short), and no temporary file anywhere.
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Tree(out)) names.push_back(name);
    EXPECT_EQ(names.size(), 48u);
    EXPECT_TRUE(std::find(names.begin(), names.end(), "U00.gif") != names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), "U17.gif") == names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), "U33.gif") == names.end());
    for (const std::string& n : names) EXPECT_EQ(n.find('.'), 3u) << n;
  }
  // Side by side or one after another, the same bytes.
  EXPECT_EQ(Tree(At("out-1")), Tree(At("out-4")));
  // Each converted output is the one the file gives alone.
  ASSERT_EQ(Flicpack({"gif", At("ANIM/U05.FLC"), "-o", At("alone.gif")}).code, 0);
  EXPECT_EQ(flicrun::testing::Load(At("alone.gif")), flicrun::testing::Load(At("out-4/U05.gif")));
}

TEST_F(AssetsTest, RecursiveKeepsTheFoldersAndEveryCommandTakesSeveralInputs) {
  Save("game/intro.flc", SmallFlic(2, 40, 1));
  Save("game/units/tank.fli", SmallFlic(3, 4, 2));
  Save("game/units/deep/gun.flc", SmallFlic(2, 40, 3));
  Save("game/units/tank.pal", std::vector<uint8_t>(768));
  Outcome r = Flicpack({"export", At("game"), "-o", At("webp"), "--format", "webp", "--recursive", "-j", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "flicpack export: 3 converted, 1 skipped, 0 failed\n");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Tree(At("webp"))) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"intro.webp", "units/deep/gun.webp", "units/tank.webp"}));
  // Without --recursive the top only, and the summary says what was left.
  r = Flicpack({"gif", At("game"), "-o", At("gifs")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("1 converted, 0 skipped, 0 failed; 1 folder not gone into"), std::string::npos) << r.err;
  // frames: a folder of PNG files for each input; encode: an FLC for each.
  r = Flicpack({"frames", At("game/intro.flc"), At("game/units/tank.fli"), "-o", At("shots")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(At("shots/intro/00000.png")));
  EXPECT_TRUE(fs::exists(At("shots/tank/00003.png")));
  r = Flicpack({"encode", At("game/units/tank.pal"), At("gifs/intro.gif"), "-o", At("back/")});
  // A palette is no picture: one failure, the GIF converted.
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("1 converted, 0 skipped, 1 failed"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(At("back/intro.flc")));
  // Two inputs that give one name: the first writes it, the second is a failure.
  r = Flicpack({"gif", At("game/units/deep/gun.flc"), At("game/intro.flc"), At("game/units/deep/gun.flc"), "-o", At("twice")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is the output of"), std::string::npos) << r.err;
  // Several inputs need a folder and a format to name the outputs by.
  EXPECT_EQ(Flicpack({"export", At("game"), "-o", At("x")}).code, 2);
  EXPECT_EQ(Flicpack({"gif", At("game"), "-o", "-"}).code, 2);
  EXPECT_FALSE(fs::exists(At("x")));
  // A name that promises one file is no folder for several, unless it is a folder already.
  // (encode refuses the name before: it writes flics.)
  for (const char* command : {"gif", "export", "frames", "encode"}) {
    std::vector<std::string> args{command, At("game/intro.flc"), At("game/units/tank.fli"), "-o", At("both.gif")};
    if (std::string(command) == "export") args.insert(args.end(), {"--format", "gif"});
    r = Flicpack(args);
    EXPECT_EQ(r.code, 2) << command << ": " << r.err;
    if (std::string(command) != "encode")
      EXPECT_NE(r.err.find("both.gif names a GIF (name a folder)"), std::string::npos) << command << ": " << r.err;
    EXPECT_FALSE(fs::exists(At("both.gif"))) << command;
  }
  fs::create_directories(At("made.gif"));
  r = Flicpack({"gif", At("game/intro.flc"), At("game/units/tank.fli"), "-o", At("made.gif")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(At("made.gif/intro.gif")));
}

// ---- transparency -----------------------------------------------------------------------

// What a viewer shows of each frame: colour and alpha of every pixel.
struct Rgba {
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> rgb, alpha;
};

// A PNG file read by libpng as RGBA.
Rgba ReadPngRgba(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgba r;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return r;
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> buffer(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) return r;
  r.width = uint16_t(image.width);
  r.height = uint16_t(image.height);
  for (size_t i = 0; i < buffer.size(); i += 4) {
    r.rgb.insert(r.rgb.end(), &buffer[i], &buffer[i] + 3);
    r.alpha.push_back(buffer[i + 3]);
  }
  return r;
}

// The frames of a GIF as a browser composites them: a transparent canvas, each frame's
// pixels but its transparent index drawn over it, then its disposal.
std::vector<Rgba> CompositeGif(const fs::path& path) {
  std::vector<Rgba> shown;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return shown;
  if (DGifSlurp(gif) != GIF_OK) {
    DGifCloseFile(gif, &error);
    return shown;
  }
  Rgba canvas;
  canvas.width = uint16_t(gif->SWidth);
  canvas.height = uint16_t(gif->SHeight);
  canvas.rgb.assign(size_t(canvas.width) * canvas.height * 3, 0);
  canvas.alpha.assign(size_t(canvas.width) * canvas.height, 0);
  for (int f = 0; f < gif->ImageCount; ++f) {
    const SavedImage& image = gif->SavedImages[f];
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, f, &gcb);
    const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const Rgba before = canvas;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y)
      for (int x = 0; x < d.Width; ++x) {
        const int index = image.RasterBits[y * d.Width + x];
        if (index == gcb.TransparentColor) continue;
        const size_t at = size_t(d.Top + y) * canvas.width + d.Left + x;
        const GifColorType& c = map->Colors[index];
        canvas.rgb[at * 3] = c.Red, canvas.rgb[at * 3 + 1] = c.Green, canvas.rgb[at * 3 + 2] = c.Blue;
        canvas.alpha[at] = 255;
      }
    shown.push_back(canvas);
    if (gcb.DisposalMode == DISPOSE_BACKGROUND)
      for (int y = 0; y < d.Height; ++y)
        for (int x = 0; x < d.Width; ++x) canvas.alpha[size_t(d.Top + y) * canvas.width + d.Left + x] = 0;
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) canvas = before;
  }
  DGifCloseFile(gif, &error);
  return shown;
}

// How many frames of a GIF store less than the whole picture.
int PartialGifFrames(const fs::path& path) {
  int error = 0, partial = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif) return -1;
  if (DGifSlurp(gif) == GIF_OK)
    for (int f = 0; f < gif->ImageCount; ++f)
      partial += gif->SavedImages[f].ImageDesc.Width * gif->SavedImages[f].ImageDesc.Height < gif->SWidth * gif->SHeight;
  DGifCloseFile(gif, &error);
  return partial;
}

uint8_t Widen(uint8_t v) { return uint8_t((v >> 2) << 2 | (v >> 6)); }

// A sprite on a green background (index 5) that a game showed transparent: a block of
// colours moves across, so that pixels turn from opaque to transparent and back; index 6
// is the same green, drawn where the sprite has a green eye, which stays opaque when the
// index is the key. 40x30, 4 pictures.
struct Sprite {
  std::vector<std::vector<uint8_t>> pictures;
  enc::Palette palette{};
  std::vector<uint8_t> flic;
};
Sprite MakeSprite() {
  Sprite s;
  for (int c = 0; c < 256; ++c) {
    s.palette[c * 3] = uint8_t(c * 9);
    s.palette[c * 3 + 1] = uint8_t(255 - c * 3);
    s.palette[c * 3 + 2] = uint8_t(c * 40);
  }
  for (int c : {5, 6}) s.palette[c * 3] = 0, s.palette[c * 3 + 1] = 255, s.palette[c * 3 + 2] = 0;
  enc::PictureSequence seq;
  seq.width = 40;
  seq.height = 30;
  seq.depth = 8;
  seq.speed = 50;
  for (int p = 0; p < 4; ++p) {
    std::vector<uint8_t> px(40 * 30, 5);
    for (int y = 8; y < 20; ++y)
      for (int x = 0; x < 10; ++x) px[size_t(y) * 40 + p * 9 + x] = uint8_t(10 + (x + y) % 7);
    px[size_t(10) * 40 + p * 9 + 3] = 6;  // the eye
    s.pictures.push_back(px);
    seq.pictures.push_back(px);
  }
  seq.palettes.push_back(s.palette);
  s.flic = enc::Write(enc::AnimationFromPictures(seq));
  return s;
}

// Every frame of `got` shows picture `i` of the sprite with the pixels `transparent` says
// of alpha 0, every other pixel opaque and of its exact colour.
template <class Transparent>
void ExpectKeyed(const Sprite& s, const std::vector<Rgba>& got, Transparent transparent) {
  ASSERT_EQ(got.size(), s.pictures.size());
  for (size_t f = 0; f < got.size(); ++f) {
    ASSERT_EQ(got[f].width, 40);
    ASSERT_EQ(got[f].height, 30);
    ASSERT_EQ(got[f].alpha.size(), 40u * 30u) << "frame " << f << " has no alpha";
    size_t wrong = 0, clear = 0;
    for (size_t i = 0; i < 40 * 30; ++i) {
      const uint8_t index = s.pictures[f][i];
      if (transparent(index)) {
        wrong += got[f].alpha[i] != 0;
        ++clear;
        continue;
      }
      wrong += got[f].alpha[i] != 255;
      for (int c = 0; c < 3; ++c) wrong += got[f].rgb[i * 3 + c] != Widen(s.palette[index * 3 + c]);
    }
    EXPECT_EQ(wrong, 0u) << "frame " << f;
    EXPECT_GT(clear, 0u);
  }
}

std::vector<Rgba> Frames(const DecodedVideo& v) {
  std::vector<Rgba> out;
  for (const auto& f : v.frames) out.push_back({f.picture.width, f.picture.height, f.picture.rgb, f.alpha});
  return out;
}

TEST_F(AssetsTest, TransparentMakesTheKeyPixelsClearInEveryExportAndLeavesTheRestExact) {
  const Sprite s = MakeSprite();
  fs::path in = Save("sprite.flc", s.flic);
  auto only5 = [](uint8_t i) { return i == 5; };
  auto green = [](uint8_t i) { return i == 5 || i == 6; };
  struct Case {
    const char* value;
    bool by_index;
  } cases[] = {{"5", true}, {"00FF00", false}, {"auto", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--transparent ") + c.value);
    auto check = [&](const std::vector<Rgba>& got) {
      if (c.by_index) ExpectKeyed(s, got, only5);
      else ExpectKeyed(s, got, green);
    };
    // PNG frames, read by libpng.
    Outcome r = Flicpack({"frames", in, "-o", At("png"), "--crop", "--transparent", c.value, "--force"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Rgba> pngs;
    for (int i = 0; i < 4; ++i) pngs.push_back(ReadPngRgba(At("png") / ("0000" + std::to_string(i) + ".png")));
    check(pngs);
    // auto says what it found, in one line.
    if (std::string(c.value) == "auto") {
      EXPECT_NE(r.err.find("the corners show 00FF00"), std::string::npos) << r.err;
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
    }
    // GIF, composited as a browser does, with its own delta packing still at work.
    r = Flicpack({"gif", in, "-o", At("s.gif"), "--transparent", c.value});
    ASSERT_EQ(r.code, 0) << r.err;
    check(CompositeGif(At("s.gif")));
    EXPECT_GE(PartialGifFrames(At("s.gif")), 1);
    // APNG (FFmpeg's decoder) and WebP (libwebp's).
    for (const char* ext : {".apng", ".webp"}) {
      SCOPED_TRACE(ext);
      fs::path out = At(std::string("s") + ext);
      r = Flicpack({"export", in, "-o", out, "--transparent", c.value});
      ASSERT_EQ(r.code, 0) << r.err;
      check(Frames(std::string(ext) == ".webp" ? flicrun::testing::DecodeWebp(out) : flicrun::testing::DecodeVideo(out)));
    }
    // The APNG keeps storing only what changed.
    bool partial = false;
    for (const auto& rect : flicrun::testing::StoredRectangles(At("s.apng")))
      partial = partial || rect.width * rect.height < 40u * 30u;
    EXPECT_TRUE(partial);
  }
  // Without --transparent every pixel stays opaque.
  ASSERT_EQ(Flicpack({"export", in, "-o", At("plain.webp")}).code, 0);
  for (const auto& f : flicrun::testing::DecodeWebp(At("plain.webp")).frames) EXPECT_EQ(f.see_through, 0u);
}

TEST_F(AssetsTest, TransparentAutoWithCornersThatDifferMakesNothingTransparentAndSaysSo) {
  Sprite s = MakeSprite();
  enc::PictureSequence seq;
  seq.width = 40;
  seq.height = 30;
  seq.depth = 8;
  seq.speed = 50;
  s.pictures[0][0] = 11;
  seq.pictures = s.pictures;
  seq.palettes.push_back(s.palette);
  fs::path in = Save("corner.flc", enc::Write(enc::AnimationFromPictures(seq)));
  Outcome r = Flicpack({"export", in, "-o", At("c.webp"), "--transparent", "auto"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("the four corners differ, so nothing is made transparent"), std::string::npos) << r.err;
  for (const auto& f : flicrun::testing::DecodeWebp(At("c.webp")).frames) EXPECT_EQ(f.see_through, 0u);
  // Values of no kind, formats without alpha, and an index of a direct-colour animation.
  EXPECT_EQ(Flicpack({"gif", in, "-o", At("x.gif"), "--transparent", "300"}).code, 2);
  EXPECT_EQ(Flicpack({"gif", in, "-o", At("x.gif"), "--transparent", "green"}).code, 2);
  EXPECT_EQ(Flicpack({"export", in, "-o", At("x.mkv"), "--transparent", "5"}).code, 2);
  enc::PictureSequence direct;
  direct.width = 8;
  direct.height = 8;
  direct.depth = 24;
  direct.speed = 50;
  direct.pictures.push_back(std::vector<uint8_t>(8 * 8 * 3, 7));
  fs::path deep = Save("deep.flc", enc::Write(enc::AnimationFromPictures(direct)));
  r = Flicpack({"gif", deep, "-o", At("x.gif"), "--transparent", "0"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("direct colour"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(At("x.gif")));
}

// ---- key colours: transparency into a flic and back --------------------------------------

// Three RGBA pictures (48x32 unless given): a clear background and a shape that moves, in
// colours the screen shows exactly (6 bits a component): among them opaque black (the
// colour the key index shows) and #000004, one step of blue from it, both of which must
// stay opaque. With `opaque_first`, the first picture has opaque black for a background.
const uint32_t kSpriteColours[] = {0x000000, 0xFF5500, 0x55AAFF, 0xAAAAAA, 0xFFFFFF, 0x000004};
std::vector<std::vector<uint8_t>> SpriteRgba(uint16_t width = 48, uint16_t height = 32, bool opaque_first = false) {
  std::vector<std::vector<uint8_t>> rgba;
  for (int p = 0; p < 3; ++p) {
    std::vector<uint8_t> px(size_t(width) * height * 4, 0);
    if (p == 0 && opaque_first)
      for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    for (int y = 4; y < 24; ++y)
      for (int x = 0; x < 16; ++x) {
        uint8_t* o = &px[(size_t(y) * width + p * 12 + x) * 4];
        const uint32_t c = kSpriteColours[(x / 3 + y / 4 + p) % 6];
        o[0] = uint8_t(c >> 16), o[1] = uint8_t(c >> 8), o[2] = uint8_t(c), o[3] = 255;
      }
    rgba.push_back(std::move(px));
  }
  return rgba;
}

// What an export of a flic made from the sprite shows, read back by libpng (PNG frames),
// giflib (composited as browsers do) or the browser's WebP decoder.
std::vector<Rgba> ExportedSprite(const fs::path& flic, const std::string& how,
                                 const std::string& transparent) {
  std::vector<std::string> args = {how == "frames" ? "frames" : how == "gif" ? "gif" : "export", flic.string()};
  fs::path out = flic.parent_path() / (how == "frames" ? "back" : "back." + how);
  fs::remove_all(out);
  args.insert(args.end(), {"-o", out.string()});
  if (how == "frames") args.insert(args.end(), {"--crop", "--force"});
  if (!transparent.empty()) args.insert(args.end(), {"--transparent", transparent});
  const auto r = flicrun::testing::RunWithoutDisplay(FLICPACK_EXE, args, flic.parent_path());
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<Rgba> got;
  if (how == "frames")
    for (int p = 0; p < 3; ++p) got.push_back(ReadPngRgba(out / ("0000" + std::to_string(p) + ".png")));
  else if (how == "gif")
    got = CompositeGif(out);
  else
    got = Frames(flicrun::testing::DecodeWebp(out));
  return got;
}

// Pixels of `got` whose alpha differs from the sprite's, or whose colour does where opaque.
size_t WrongPixels(const std::vector<Rgba>& got, const std::vector<std::vector<uint8_t>>& rgba) {
  if (got.size() < rgba.size()) return ~size_t(0);
  size_t wrong = 0;
  for (size_t p = 0; p < rgba.size(); ++p) {
    const size_t n = rgba[p].size() / 4;
    if (got[p].alpha.size() != n) return ~size_t(0);
    for (size_t i = 0; i < n; ++i) {
      wrong += got[p].alpha[i] != rgba[p][i * 4 + 3];
      if (rgba[p][i * 4 + 3])
        for (int c = 0; c < 3; ++c) wrong += got[p].rgb[i * 3 + c] != rgba[p][i * 4 + c];
    }
  }
  return wrong;
}

TEST_F(AssetsTest, PicturesWithTransparencyEncodedComeBackWithTheSameAlpha) {
  // The sprite as a folder of PNGs, as an APNG (each frame replacing the one before) and as
  // a GIF (each frame disposed of to the background, so that the next starts clear).
  const std::vector<std::vector<uint8_t>> rgba = SpriteRgba();
  flicrun::testing::ApngLayout apng{48, 32, {}, {}, 0, -1};
  flicrun::testing::GifLayout gif{48, 32, {}, {}, true};
  for (uint32_t c : kSpriteColours) gif.global_palette.insert(gif.global_palette.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  gif.global_palette.insert(gif.global_palette.end(), {0xFF, 0, 0xFF, 0, 0, 0});  // 6: transparent
  for (int p = 0; p < 3; ++p) {
    Save("in/" + std::to_string(p) + ".png", flicrun::testing::WritePng({48, 32, 4, rgba[p], {}}));
    flicrun::testing::ApngFrame f;
    f.width = 48, f.height = 32, f.rgba = rgba[p];
    apng.frames.push_back(f);
    flicrun::testing::GifImage image;
    image.width = 48, image.height = 32, image.disposal = 2, image.transparent = 6;
    for (size_t i = 0; i < 48 * 32; ++i) {
      const uint8_t* px = &rgba[p][i * 4];
      uint8_t index = 6;
      for (uint8_t c = 0; c < 6 && px[3]; ++c)
        if ((uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2]) == kSpriteColours[c]) index = c;
      image.indices.push_back(index);
    }
    gif.images.push_back(std::move(image));
  }
  Save("sprite.png", flicrun::testing::WriteApng(apng));
  Save("sprite.gif", flicrun::testing::WriteGif(gif));
  // No key named: index 0 stands for the transparent pixels, and opaque black gets
  // another; or the key named as an index or a colour.
  for (const char* input : {"in", "sprite.png", "sprite.gif"})
    for (const char* key : {"", "0", "9", "FF00FF"}) {
      SCOPED_TRACE(std::string(input) + ", key " + (*key ? key : "none"));
      std::vector<std::string> args = {"encode", At(input).string(), "-o", At("sprite.flc").string(), "--keep-size"};
      if (*key) args.insert(args.end(), {"--key-colour", key});
      Outcome r = Flicpack(args);
      ASSERT_EQ(r.code, 0) << r.err;
      for (const char* how : {"frames", "gif", "webp"}) {
        SCOPED_TRACE(how);
        EXPECT_EQ(WrongPixels(ExportedSprite(At("sprite.flc"), how, *key ? key : "0"), rgba), 0u);
      }
    }
  // Centred on the 320-wide screen, the screen around the picture takes the key too.
  ASSERT_EQ(Flicpack({"encode", At("in"), "-o", At("wide.flc")}).code, 0);
  const std::vector<Rgba> wide = ExportedSprite(At("wide.flc"), "gif", "0");
  ASSERT_EQ(wide.size(), 3u);
  ASSERT_EQ(wide[0].width, 320);
  size_t opaque = 0;
  for (uint8_t a : wide[0].alpha) opaque += a != 0;
  size_t shown = 0;
  for (size_t i = 0; i < 48 * 32; ++i) shown += rgba[0][i * 4 + 3] != 0;
  EXPECT_EQ(opaque, shown);

  // A palette index is refused where there is no palette.
  Outcome r = Flicpack({"encode", At("in"), "-o", At("deep.flc"), "--key-colour", "3", "--depth", "24"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("give a colour RRGGBB"), std::string::npos) << r.err;
  EXPECT_EQ(Flicpack({"encode", At("in"), "-o", At("x.flc"), "--key-colour", "0", "--background", "000000"}).code, 2);
}

TEST_F(AssetsTest, TransparencyFirstSeenPastTheFirstPictureStillGetsAKeyOfItsOwn) {
  // The first picture is opaque, black included; transparent pixels come with the second.
  // A picture smaller than its screen had index 0 shared with black, one as large as its
  // screen had no index 0 set aside, and a fixed palette was set up without a key: each is
  // made over once the first transparent pixel is seen (the palette's black at 0 becomes the
  // key, and opaque black takes its second black).
  struct Case {
    uint16_t width, height;
    bool palette;
  };
  std::string gpl = "GIMP Palette\n0 0 0 key\n";
  for (uint32_t c : kSpriteColours)
    gpl += std::to_string(c >> 16) + " " + std::to_string((c >> 8) & 255) + " " + std::to_string(c & 255) + "\n";
  Save("sprite.gpl", std::vector<uint8_t>(gpl.begin(), gpl.end()));
  for (const Case c : {Case{48, 32, false}, Case{320, 200, false}, Case{48, 32, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.palette ? " with --palette" : ""));
    const std::vector<std::vector<uint8_t>> rgba = SpriteRgba(c.width, c.height, true);
    fs::remove_all(At("late"));
    for (int p = 0; p < 3; ++p)
      Save("late/" + std::to_string(p) + ".png", flicrun::testing::WritePng({c.width, c.height, 4, rgba[p], {}}));
    std::vector<std::string> args = {"encode", At("late").string(), "-o", At("late.flc").string(), "--keep-size"};
    if (c.palette) args.insert(args.end(), {"--palette", At("sprite.gpl").string()});
    Outcome r = Flicpack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(WrongPixels(ExportedSprite(At("late.flc"), "frames", "0"), rgba), 0u);
  }
}

TEST_F(AssetsTest, AKeyIndexWithAPaletteIsThatPalettesEntryAndNoOpaquePixelGetsIt) {
  // A game's palette: magenta at 0 for its see-through pixels, the sprite's colours, and at
  // 9 a second entry of one of them, which the opaque pixels of that colour must not take
  // when 9 is the key.
  const std::vector<std::vector<uint8_t>> rgba = SpriteRgba();
  for (int p = 0; p < 3; ++p) Save("in/" + std::to_string(p) + ".png", flicrun::testing::WritePng({48, 32, 4, rgba[p], {}}));
  std::string gpl = "GIMP Palette\nName: game\n255 0 255 key\n";
  for (uint32_t c : kSpriteColours)
    gpl += std::to_string(c >> 16) + " " + std::to_string((c >> 8) & 255) + " " + std::to_string(c & 255) + "\n";
  gpl += "128 128 128\n128 128 128\n170 170 170 again\n";
  Save("game.gpl", std::vector<uint8_t>(gpl.begin(), gpl.end()));
  for (const char* key : {"0", "9", ""}) {
    SCOPED_TRACE(std::string("key ") + (*key ? key : "none"));
    std::vector<std::string> args = {"encode", At("in").string(), "-o", At("sprite.flc").string(), "--keep-size",
                                     "--palette", At("game.gpl").string()};
    if (*key) args.insert(args.end(), {"--key-colour", key});
    Outcome r = Flicpack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* how : {"frames", "gif"}) {
      SCOPED_TRACE(how);
      EXPECT_EQ(WrongPixels(ExportedSprite(At("sprite.flc"), how, *key ? key : "0"), rgba), 0u);
    }
    // The palette's entry keeps its colour: the player shows the key's pixels magenta
    // (grey at 9); without a key named, the background black is put in front of it.
    const std::vector<Rgba> shown = ExportedSprite(At("sprite.flc"), "frames", "");
    ASSERT_EQ(shown.size(), 3u);
    const uint8_t want = *key == '0' ? 0xFF : *key == '9' ? 0xAA : 0;
    EXPECT_EQ(shown[0].rgb[0], want);
    EXPECT_EQ(shown[0].rgb[1], *key == '9' ? 0xAA : 0);
  }
}

}  // namespace
