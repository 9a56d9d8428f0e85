// Flics that the player stops on, or shows otherwise than they are written, but that the
// format defines: flicpack reads them as written and re-encodes them into flics the player
// shows whole, with the same pictures; flics the player shows whole stay byte for byte.
// Each fixture is written here with the project's flic writer, or byte by byte where the
// writer will not make it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/encoding.h"
#include "encode/flic_writer.h"
#include "played.h"
#include "emulated/flic_as_written.h"
#include "read/png_reader.h"
#include "emulated/render.h"
#include "emulated/screen_probe.h"
#include "support/process.h"
#include "support/test_platform.h"
#include "emulated/container.h"
#include "emulated/pictures.h"

namespace {

namespace fs = std::filesystem;
namespace enc = flicrun::encode;
using Bytes = std::vector<uint8_t>;

using encode_cli::Load;
using encode_cli::Play;
using encode_cli::Played;
using encode_cli::Save;
using encode_cli::Widen5;
using encode_cli::Widen6;

enc::Palette Colours() {
  enc::Palette p;
  for (int i = 0; i < 768; ++i) p[i] = uint8_t(i * 5 + i / 3);
  return p;
}

// A picture as the screen shows it: indexes through the 6-bit DAC, 5-5-5 words, or blue,
// green, red bytes.
Bytes OnScreen(const Bytes& pixels, int pixel_size) {
  Bytes rgb;
  const enc::Palette p = Colours();
  for (size_t i = 0; i < pixels.size(); i += size_t(pixel_size)) {
    if (pixel_size == 1) {
      for (int c = 0; c < 3; ++c) rgb.push_back(Widen6(p[pixels[i] * 3 + c] >> 2));
    } else if (pixel_size == 2) {
      uint32_t w = pixels[i] | pixels[i + 1] << 8;
      rgb.insert(rgb.end(), {Widen5(w >> 10 & 31), Widen5(w >> 5 & 31), Widen5(w & 31)});
    } else {
      rgb.insert(rgb.end(), {pixels[i + 2], pixels[i + 1], pixels[i]});
    }
  }
  return rgb;
}

// Pictures in which a few boxes change from one to the next.
std::vector<Bytes> Pictures(uint16_t w, uint16_t h, int pixel_size, int count) {
  std::vector<Bytes> out;
  Bytes p(size_t(w) * h * pixel_size);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i / pixel_size / 9 % 13 * 19 + i % pixel_size * 3);
  for (int k = 0; k < count; ++k) {
    for (int b = 0; b < k * 2; ++b) {
      uint32_t x0 = (k * 37 + b * 53) % (w - 8), y0 = (k * 23 + b * 31) % (h - 6);
      for (uint32_t y = y0; y < y0 + 6; ++y)
        for (uint32_t x = x0; x < x0 + 8; ++x)
          for (int c = 0; c < pixel_size; ++c) p[(size_t(y) * w + x) * pixel_size + c] = uint8_t(k * 41 + b + c);
    }
    if (pixel_size == 2)
      for (size_t i = 1; i < p.size(); i += 2) p[i] &= 0x7F;
    out.push_back(p);
  }
  return out;
}

enum class Kind { kLineDelta, kBlack, kDepth15, kLastPixel, kByteRunCounts };

struct Case {
  const char* name;
  Kind kind;
  uint16_t magic, width, height, speed;
  uint32_t delay_ms;  // what the speed means
};

// The file of a case and the pictures it defines.
struct Fixture {
  Bytes flic;
  std::vector<Bytes> pictures;  // as the screen shows them
};

Fixture Make(const Case& c) {
  Fixture f;
  enc::Animation a{.magic = c.magic, .width = c.width, .height = c.height, .speed = c.speed};
  const uint16_t w = c.width, h = c.height;
  switch (c.kind) {
    case Kind::kLineDelta:
    case Kind::kBlack: {
      // An editor's frames: colours and a byte run, then line deltas at the picture's own
      // width; in kBlack the third frame is a black chunk and the fourth paints again.
      std::vector<Bytes> px = Pictures(w, h, 1, 4);
      if (c.kind == Kind::kBlack) px[2].assign(px[2].size(), 0);
      a.frames.push_back({.chunks = {enc::EncodePalette(enc::kPalette256, Colours()), enc::EncodeByteRun(px[0], w, h)}});
      for (size_t k = 1; k < px.size(); ++k) {
        if (c.kind == Kind::kBlack && k == 2)
          a.frames.push_back({.chunks = {enc::Chunk{enc::kBlack, {}}}});
        else
          a.frames.push_back({.chunks = {enc::EncodeLineDelta(px[k - 1], px[k], w, h)}});
      }
      a.frames.push_back({.chunks = {enc::EncodeLineDelta(px.back(), px[0], w, h)}});
      for (const Bytes& p : px) f.pictures.push_back(OnScreen(p, 1));
      break;
    }
    case Kind::kDepth15: {
      a.depth = 15;
      std::vector<Bytes> px = Pictures(w, h, 2, 3);
      a.frames.push_back({.chunks = {enc::EncodeDirectByteRun(px[0], w, h, 2)}});
      for (size_t k = 1; k < px.size(); ++k)
        a.frames.push_back({.chunks = {enc::EncodeDirectWordDelta(px[k - 1], px[k], w, h, 2)}});
      a.frames.push_back({.chunks = {enc::EncodeDirectWordDelta(px.back(), px[0], w, h, 2)}});
      for (const Bytes& p : px) f.pictures.push_back(OnScreen(p, 2));
      break;
    }
    case Kind::kLastPixel: {
      // Width 5: the words of line 0 reach pixels 0 to 3, the line word 0x8000 | 77 sets
      // pixel 4, which the player passes over.
      Bytes p0(size_t(w) * h, 3), p1 = p0;
      p1[0] = 9, p1[1] = 10, p1[2] = 11, p1[3] = 12, p1[4] = 77;
      enc::WordLine line{.words = {int16_t(0x8000 | 77)}, .packets = {enc::DeltaPacket{0, 2, {9, 10, 11, 12}}}};
      enc::WordLine ring{.words = {int16_t(0x8000 | 3)}, .packets = {enc::DeltaPacket{0, -2, {3, 3}}}};
      a.frames.push_back({.chunks = {enc::EncodePalette(enc::kPalette256, Colours()), enc::EncodeLiteral(p0)}});
      a.frames.push_back({.chunks = {enc::Chunk{enc::kWordDelta, enc::WordDeltaPayload(std::span(&line, 1))}}});
      a.frames.push_back({.chunks = {enc::Chunk{enc::kWordDelta, enc::WordDeltaPayload(std::span(&ring, 1))}}});
      f.pictures = {OnScreen(p0, 1), OnScreen(p1, 1)};
      break;
    }
    case Kind::kByteRunCounts: {
      // 300 pixels a line in three runs, under a count byte of 1: the player takes one
      // packet a line, and reads the next line from the second.
      Bytes p(size_t(w) * h);
      std::vector<enc::RunLine> lines;
      for (uint16_t y = 0; y < h; ++y) {
        uint8_t v = uint8_t(y * 3);
        lines.push_back({.packets = {{100, {v}}, {100, {uint8_t(v + 1)}}, {100, {uint8_t(v + 2)}}}, .packet_count = 1});
        for (int x = 0; x < 300; ++x) p[size_t(y) * w + x] = uint8_t(v + x / 100);
      }
      a.frames.push_back({.chunks = {enc::EncodePalette(enc::kPalette256, Colours()),
                                     enc::Chunk{enc::kByteRun, enc::ByteRunPayload(lines)}}});
      a.frames.push_back({});  // the ring frame: nothing changes
      f.pictures = {OnScreen(p, 1)};
      break;
    }
  }
  f.flic = enc::Write(a);
  return f;
}

class AsWrittenTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "as-written-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }
  flicrun::testing::ProcessOutcome Flicpack(const std::vector<std::string>& args) {
    return flicrun::testing::RunWithoutDisplay(FLICPACK_EXE, args, dir_);
  }
  fs::path dir_;
};

// The w x h picture inside a shown one of `h` lines: the encoder centres pictures narrower
// than the 320x200 screen across it.
Bytes Inner(const Bytes& shown, uint16_t w, uint16_t h) {
  const size_t shown_w = shown.size() / 3 / h;
  if (shown_w <= w) return shown;
  Bytes out;
  const size_t left = (shown_w - w) / 2;
  for (size_t y = 0; y < h; ++y)
    out.insert(out.end(), shown.begin() + ptrdiff_t((y * shown_w + left) * 3),
               shown.begin() + ptrdiff_t((y * shown_w + left + w) * 3));
  return out;
}

// The player shows what the re-encoded file holds: every picture the file defines, in turn,
// at its own timing, and the pass ends normally.
void ExpectShownWhole(const Bytes& flic, const Fixture& f, const Case& c, const std::string& what) {
  Played after = Play(flic);
  EXPECT_FALSE(after.stopped) << what;
  ASSERT_EQ(after.pictures.size(), f.pictures.size() + 1) << what;  // and the ring frame
  for (size_t k = 0; k < f.pictures.size(); ++k)
    EXPECT_EQ(Inner(after.pictures[k], c.width, c.height), f.pictures[k]) << what << ", picture " << k + 1;
  EXPECT_EQ(Inner(after.pictures.back(), c.width, c.height), f.pictures.front()) << what << ": the ring frame";
  EXPECT_EQ(after.delays.front(), c.delay_ms) << what;
}

TEST_P(AsWrittenTest, ReencodedFromThePicturesTheFileDefines) {
  const Case& c = GetParam();
  Fixture f = Make(c);
  Save(At("in.flc"), f.flic);

  // As the player takes the file: it stops early, or shows another picture.
  flicpack::FlicJudgement j = flicpack::JudgeFlic(f.flic, "in.flc", {});
  EXPECT_TRUE(j.NeedsReencode()) << c.name;
  EXPECT_EQ(j.format_frames, f.pictures.size());
  Played before = Play(f.flic);
  bool same = !before.stopped && before.pictures.size() == f.pictures.size() + 1;
  for (size_t k = 0; same && k < f.pictures.size(); ++k) same = before.pictures[k] == f.pictures[k];
  EXPECT_FALSE(same) << c.name << ": the player shows it whole already";

  // The reader's pictures are the intended ones.
  std::vector<Bytes> read;
  flicpack::ReadFlicAsWritten(f.flic, "in.flc", [&](const flicpack::InputPicture& p) {
    if (p.indices.empty()) {
      Bytes shown(p.rgb.begin(), p.rgb.end());
      read.push_back(shown);
    } else {
      Bytes shown;
      for (uint8_t i : p.indices)
        for (int k = 0; k < 3; ++k) shown.push_back(Widen6(p.palette[i * 3 + k] >> 2));
      read.push_back(shown);
    }
    EXPECT_EQ(p.delay_ms, c.delay_ms);
    return true;
  });
  EXPECT_EQ(read, f.pictures) << c.name;

  // encode and make give files the player shows whole with those pictures.
  auto encoded = Flicpack({"encode", At("in.flc"), "-o", At("out.flc")});
  ASSERT_EQ(encoded.code, 0) << encoded.err;
  EXPECT_NE(encoded.err.find("in.flc: the player "), std::string::npos) << encoded.err;
  EXPECT_NE(encoded.err.find("re-encoded from the pictures the file defines"), std::string::npos) << encoded.err;
  // One line says so and why (the others are encode's own summary and notes).
  size_t says = 0;
  for (size_t at = encoded.err.find("re-encoded from"); at != std::string::npos; at = encoded.err.find("re-encoded from", at + 1)) ++says;
  EXPECT_EQ(says, 1u) << encoded.err;
  ExpectShownWhole(Load(At("out.flc")), f, c, std::string(c.name) + " (encode)");

  auto made = Flicpack({"make", At("in.flc"), "-o", At("sp"), "--player", FLICRUN_EXE});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_NE(made.err.find("(make --as-is keeps it as it is)"), std::string::npos) << made.err;
  ExpectShownWhole(Load(At("sp")), f, c, std::string(c.name) + " (make)");

  // make --as-is attaches the file unchanged, and says nothing about it.
  // (--force as well where the player shows none of it: the guard of every make.)
  std::vector<std::string> as_is = {"make", "--as-is", At("in.flc"), "-o", At("sp2"), "--player", FLICRUN_EXE};
  if (before.pictures.empty()) as_is.push_back("--force");
  auto kept = Flicpack(as_is);
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_EQ(kept.err.find("re-encoded"), std::string::npos) << kept.err;
  Bytes sp2 = Load(At("sp2"));
  flicpack::Located at = flicpack::LocateAnimation(sp2);
  EXPECT_EQ(Bytes(sp2.begin() + ptrdiff_t(at.offset), sp2.begin() + ptrdiff_t(at.offset + at.size)), f.flic);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AsWrittenTest,
    ::testing::Values(Case{"LineDeltas320x240", Kind::kLineDelta, enc::kFlcMagic, 320, 240, 40, 40},
                      Case{"LineDeltas640x480", Kind::kLineDelta, enc::kFlcMagic, 640, 480, 40, 40},
                      Case{"LineDeltas800x600", Kind::kLineDelta, enc::kFlcMagic, 800, 600, 40, 40},
                      Case{"FliLineDeltas640x480", Kind::kLineDelta, enc::kFliMagic, 640, 480, 5, 71},
                      Case{"BlackChunk", Kind::kBlack, enc::kFlcMagic, 320, 200, 100, 100},
                      Case{"Depth15UnderFlcMagic", Kind::kDepth15, enc::kFlcMagic, 160, 100, 30, 30},
                      Case{"LastPixelLineWord", Kind::kLastPixel, enc::kFlcMagic, 5, 3, 20, 20},
                      Case{"ByteRunCountBytes", Kind::kByteRunCounts, enc::kFlcMagic, 300, 4, 60, 60}),
    [](const auto& info) { return std::string(info.param.name); });

class CommandsTest : public AsWrittenTest {};

const Case kEditorFlc{"LineDeltas640x480", Kind::kLineDelta, enc::kFlcMagic, 640, 480, 40, 40};
const Case kLastPixel{"LastPixelLineWord", Kind::kLastPixel, enc::kFlcMagic, 5, 3, 20, 20};

TEST_F(CommandsTest, InfoSaysWhatRepairsTheFileAndCountsItsFramesBothWays) {
  Save(At("chi.flc"), Make(kEditorFlc).flic);
  auto r = Flicpack({"info", At("chi.flc")});
  EXPECT_EQ(r.code, 1);  // the player does not play it whole
  EXPECT_NE(r.out.find("as written:   4 frames by the format; the player shows 1\n"), std::string::npos) << r.out;
  // The cause in the player's terms, then the command that repairs it; no advice that
  // re-encoding alone cannot carry out.
  EXPECT_NE(r.out.find("why:          frame 1 has line deltas (type 12"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("`flicpack encode` re-encodes the 4 frames the file defines into a flic the player shows whole"),
            std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("writes word deltas"), std::string::npos) << r.out;
  auto json = Flicpack({"info", "--json", At("chi.flc")});
  EXPECT_NE(json.out.find("\"as_written\": {\"read\": true, \"frames\": 4, \"shown_by_player\": 1, "
                          "\"first_different\": null, \"reencoded\": true, \"damage\": null}"),
            std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"why\": \"frame 1 has line deltas"), std::string::npos) << json.out;

  // The player plays the odd-width file whole, but shows frame 2 otherwise: exit 0, and
  // a warning.
  Save(At("odd.flc"), Make(kLastPixel).flic);
  r = Flicpack({"info", At("odd.flc")});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("the player shows frame 2 otherwise than the file defines it (its word deltas set a "
                       "line's last pixel"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("as written:   2 frames by the format; the player shows 2, frame 2 otherwise"),
            std::string::npos) << r.out;
  json = Flicpack({"info", "--json", At("odd.flc")});
  EXPECT_NE(json.out.find("\"first_different\": 2"), std::string::npos) << json.out;

  // A file the player shows as it is written: nothing to repair.
  Save(At("fine.flc"), flicpack::PlayableFlic("x", Make(kLastPixel).flic, {}));
  r = Flicpack({"info", At("fine.flc")});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("as written:   2 frames by the format, all shown as the file defines them"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("why:"), std::string::npos) << r.out;
}

TEST_F(CommandsTest, AnFlcSpeedOfAllThirtyTwoBitsIsPlannedAsItIs) {
  // The format's FLC speed has 32 bits (the player reads 16): a prime near 2^32 has no
  // divisor a frame can wait, so the pictures would need a frame a millisecond. That is
  // refused at once, naming the frames; a speed that divides is split into equal frames.
  Bytes flic = Make(kEditorFlc).flic;
  auto speed = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) flic[16 + i] = uint8_t(v >> (8 * i));
    Save(At("big.flc"), flic);
  };
  speed(4294967291u);
  for (const char* command : {"encode", "make"}) {
    std::vector<std::string> args = {command, At("big.flc"), "-o", At("out")};
    if (command == std::string("make")) args.insert(args.end(), {"--player", FLICRUN_EXE});
    auto r = Flicpack(args);
    EXPECT_EQ(r.code, 1) << command << ": " << r.err;
    EXPECT_NE(r.err.find("big.flc: its delays need 17179869164 frames of 1 ms (the longest frame of at most 65535 ms "
                         "that divides every delay), more than the 65535 a flic holds; give one delay with --delay\n"),
              std::string::npos) << command << ": " << r.err;
  }
  speed(131070);
  auto r = Flicpack({"encode", At("big.flc"), "-o", At("out.flc")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(", 65535 ms a frame, each picture held 2 frames\n"), std::string::npos) << r.err;
  Played played = Play(Load(At("out.flc")));
  ASSERT_EQ(played.delays.size(), 9u);  // four pictures of two frames, and the ring frame
  EXPECT_EQ(played.pictures[0], played.pictures[1]);
  EXPECT_EQ(played.delays[0] + played.delays[1], 131070u);
}

TEST_F(CommandsTest, AnUnknownRecordIsPassedOverNotCalledDamage) {
  enc::Animation a{.width = 4, .height = 2, .speed = 10};
  a.frames = {{.chunks = {enc::Chunk{enc::kLiteral, Bytes(8, 1)}}},
              {.magic = 0x5A5A, .trailing = Bytes(10, 0)},
              {.chunks = {enc::Chunk{enc::kLiteral, Bytes(8, 2)}}},
              {.chunks = {enc::Chunk{enc::kLiteral, Bytes(8, 1)}}}};
  a.frame_count = 3;
  Save(At("rec.flc"), enc::Write(a));
  auto r = Flicpack({"info", At("rec.flc")});
  EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("is a record of an unknown kind (magic 0x5A5A), which the player stops on; the format "
                       "passes over it by its size"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("as written:   2 frames by the format"), std::string::npos) << r.out;
}

TEST_F(CommandsTest, ExportsNameAsWrittenAndGiveThePicturesTheFileDefines) {
  Fixture f = Make(kEditorFlc);
  Save(At("chi.flc"), f.flic);
  // As the player shows it: one frame, and the message says what --as-written gives.
  auto r = Flicpack({"frames", At("chi.flc"), "-o", At("shown")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the file holds 4 frames as the format reads it: --as-written exports them"), std::string::npos) << r.err;
  r = Flicpack({"frames", "--as-written", "--crop", At("chi.flc"), "-o", At("written")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> pngs;
  for (const auto& e : fs::directory_iterator(At("written"))) pngs.push_back(e.path().filename());
  std::sort(pngs.begin(), pngs.end());
  ASSERT_EQ(pngs.size(), 5u);  // the four pictures and the ring frame
  for (size_t k = 0; k < 4; ++k) {
    flicpack::PngPicture png = flicpack::ReadPng(Load(fs::path(At("written")) / pngs[k]), pngs[k], 0, {});
    EXPECT_EQ(png.rgb, f.pictures[k]) << pngs[k];
  }
  r = Flicpack({"gif", At("chi.flc"), "-o", At("shown.gif")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--as-written exports them"), std::string::npos) << r.err;
  r = Flicpack({"gif", "--as-written", At("chi.flc"), "-o", At("written.gif")});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Flicpack({"export", At("chi.flc"), "-o", At("shown.apng")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--as-written exports them"), std::string::npos) << r.err;
  r = Flicpack({"export", "--as-written", At("chi.flc"), "-o", At("written.apng")});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_GT(fs::file_size(At("written.apng")), fs::file_size(At("shown.apng")));

  // Past the reader's limits: one line, exit 1.
  enc::Animation huge{.width = 5000, .height = 10};
  huge.frames.resize(2);
  Save(At("huge.flc"), enc::Write(huge));
  r = Flicpack({"frames", "--as-written", At("huge.flc"), "-o", At("huge"), "--force"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("huge.flc: --as-written: its picture of 5000 x 10 is larger than 4096 x 4096\n"),
            std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

Bytes FromBase64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Bytes out;
  uint32_t bits = 0;
  int have = 0;
  for (char c : text) {
    size_t d = digits.find(c);
    if (d == std::string::npos) break;  // '=' or the end of the data
    bits = bits << 6 | uint32_t(d);
    if ((have += 6) >= 8) out.push_back(uint8_t(bits >> (have -= 8)));
  }
  return out;
}

TEST_F(CommandsTest, MakeHtmlEmbedsTheReencodedAnimation) {
  Fixture f = Make(kEditorFlc);
  Save(At("chi.flc"), f.flic);
  const std::string tmpl =
      "<title>@FLICRUN_TITLE@</title><script type=\"application/octet-stream\">@FLICRUN_OPTIONS@"
      "</script><script type=\"application/octet-stream\">@FLICRUN_ANIMATION@</script>";
  Save(At("page.html"), Bytes(tmpl.begin(), tmpl.end()));
  for (bool as_is : {false, true}) {
    std::vector<std::string> args = {"make", "--html", At("chi.flc"), "-o", At("chi.html"), "--player", At("page.html")};
    if (as_is) args.push_back("--as-is");
    auto r = Flicpack(args);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string page = flicrun::testing::ReadWholeFile(At("chi.html"));
    const std::string open = "<script type=\"application/octet-stream\">";
    Bytes animation = FromBase64(page.substr(page.rfind(open) + open.size()));
    if (as_is) {
      EXPECT_EQ(animation, f.flic);
    } else {
      EXPECT_NE(r.err.find("chi.flc: the player stops after 1 frame of the 4 frames it holds"), std::string::npos) << r.err;
      ExpectShownWhole(animation, f, kEditorFlc, "make --html");
    }
    fs::remove(At("chi.html"));
  }
}

#ifdef FLICRUN_EXE
TEST_F(CommandsTest, PlayPlaysThePicturesTheFileDefines) {
  Save(At("chi.flc"), Make(kEditorFlc).flic);
  auto r = Flicpack({"play", At("chi.flc"), "/L1", "/S0", "/T", "--player", FLICRUN_EXE});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("timer=", 0), 0u) << r.out;  // no stop message on the text screen
  EXPECT_NE(r.err.find("chi.flc: the player stops after 1 frame of the 4 frames it holds"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(play --as-is keeps it as it is)"), std::string::npos) << r.err;
  // As it is, the player stops with its own message on the text screen.
  r = Flicpack({"play", "--as-is", At("chi.flc"), "/L1", "/S0", "--player", FLICRUN_EXE});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "ERROR: 1 Unrecognized chunk type, 12 in frame 1, chunk 1 of 4.\n");
  EXPECT_EQ(r.err, "");
}
#endif

class SamplesTest : public AsWrittenTest {};

TEST_F(SamplesTest, WholeFlicsAreAttachedAsTheyAreAndOthersReencoded) {
  const fs::path samples(FLICRUN_SAMPLES);
  if (!fs::exists(samples / "2422.flc")) GTEST_SKIP() << "no samples";
  // 2422.flc plays whole with the pictures it holds: attached byte for byte, silently.
  auto r = Flicpack({"make", (samples / "2422.flc").string(), "-o", At("a"), "--player", FLICRUN_EXE});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  Bytes a = Load(At("a"));
  flicpack::Located at = flicpack::LocateAnimation(a);
  EXPECT_EQ(Bytes(a.begin() + ptrdiff_t(at.offset), a.begin() + ptrdiff_t(at.offset + at.size)),
            Load(samples / "2422.flc"));
  // hopper.fli has no ring frame: the player stops after its one frame; re-encoded, it
  // plays through.
  r = Flicpack({"make", (samples / "hopper.fli").string(), "-o", At("h"), "--player", FLICRUN_EXE});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("hopper.fli: the player stops at the ring frame after its 1 frame: the file has none"),
            std::string::npos) << r.err;
  Played h = Play(Load(At("h")));
  EXPECT_FALSE(h.stopped);
  EXPECT_EQ(h.pictures.size(), 2u);
  EXPECT_EQ(Inner(h.pictures[0], 128, 128), Play(Load(samples / "hopper.fli")).pictures[0]);
}

}  // namespace
