// Flics that the player stops on, or shows otherwise than they are written, but that the
// format defines: flicpack reads them as written and re-encodes them into flics the player
// shows whole, with the same pictures; flics the player shows whole stay byte for byte.
// Each fixture is written here with the project's flic writer, or byte by byte where the
// writer will not make it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/encoding.h"
#include "flic/raw_chunks.h"
#include "played.h"
#include "read/apng_reader.h"
#include "emulated/flic_as_written.h"
#include "read/gif_reader.h"
#include "read/png_reader.h"
#include "emulated/render.h"
#include "emulated/screen_probe.h"
#include "support/process.h"
#include "support/test_platform.h"
#include "flic/container.h"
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
  Bytes rgb(pixels.size() / size_t(pixel_size) * 3);
  const enc::Palette p = Colours();
  uint8_t* to = rgb.data();
  for (size_t i = 0; i < pixels.size(); i += size_t(pixel_size), to += 3) {
    if (pixel_size == 1) {
      for (int c = 0; c < 3; ++c) to[c] = Widen6(p[pixels[i] * 3 + c] >> 2);
    } else if (pixel_size == 2) {
      uint32_t w = pixels[i] | pixels[i + 1] << 8;
      to[0] = Widen5(w >> 10 & 31), to[1] = Widen5(w >> 5 & 31), to[2] = Widen5(w & 31);
    } else {
      to[0] = pixels[i + 2], to[1] = pixels[i + 1], to[2] = pixels[i];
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

// info judges a file from the analysis it has made and played already, so that the file is
// walked and played once less: the judgement is the one made from nothing, for the file and
// for it attached to a player (whose pass, with its own player, is played again with the
// one the judgement names).
TEST_P(AsWrittenTest, AJudgementFromInfosPlayedAnalysisIsTheSame) {
  const Bytes flic = Make(GetParam()).flic;
  const Bytes self_playing = flicpack::ComposeSelfPlaying(flicpack::PlayerProgram(Load(FLICRUN_EXE)), flic);
  for (const Bytes* file : {&flic, &self_playing}) {
    const std::string what = std::string(GetParam().name) + (file == &flic ? "" : ", self-playing");
    flicpack::Analysis a = flicpack::Analyse(*file);
    flicpack::PlayOnePass(a, *file, {});
    const flicpack::FlicJudgement fresh = flicpack::JudgeFlic(*file, "in.flc", {});
    const flicpack::FlicJudgement reused = flicpack::JudgeFlic(*file, "in.flc", {}, a);
    EXPECT_EQ(reused.readable, fresh.readable) << what;
    EXPECT_EQ(reused.refusal, fresh.refusal) << what;
    EXPECT_EQ(reused.format_frames, fresh.format_frames) << what;
    EXPECT_EQ(reused.ring_frame, fresh.ring_frame) << what;
    EXPECT_EQ(reused.reader_warning, fresh.reader_warning) << what;
    EXPECT_EQ(reused.player_whole, fresh.player_whole) << what;
    EXPECT_EQ(reused.player_frames, fresh.player_frames) << what;
    EXPECT_EQ(reused.player_message, fresh.player_message) << what;
    EXPECT_EQ(reused.player_missing, fresh.player_missing) << what;
    EXPECT_EQ(reused.player_shown, fresh.player_shown) << what;
    EXPECT_EQ(reused.player_stops_at_ring, fresh.player_stops_at_ring) << what;
    EXPECT_EQ(reused.first_different, fresh.first_different) << what;
    EXPECT_EQ(reused.Why(), fresh.Why()) << what;
  }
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

  // The player plays the odd-width file whole, but shows frame 1 (the second: frames are
  // numbered from 0, as the player's messages number them) otherwise: exit 0, and a warning.
  Save(At("odd.flc"), Make(kLastPixel).flic);
  r = Flicpack({"info", At("odd.flc")});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("the player shows frame 1 otherwise than the file defines it (its word deltas set a "
                       "line's last pixel"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("as written:   2 frames by the format; the player shows 2, frame 1 otherwise"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("why:          the player shows frame 1 otherwise than the file defines it"), std::string::npos) << r.out;
  json = Flicpack({"info", "--json", At("odd.flc")});
  EXPECT_NE(json.out.find("\"first_different\": 1"), std::string::npos) << json.out;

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

// ---- what make attaches, what info says, what the exports give as written ----

// An 8-bit file of `count` pictures: colours and a byte run, then word deltas; with or
// without the ring frame that closes the loop.
Fixture Indexed(uint16_t w, uint16_t h, int count, bool ring) {
  Fixture f;
  std::vector<Bytes> px = Pictures(w, h, 1, count);
  enc::Animation a{.width = w, .height = h, .speed = 40};
  a.frames.push_back({.chunks = {enc::EncodePalette(enc::kPalette256, Colours()), enc::EncodeByteRun(px[0], w, h)}});
  for (size_t k = 1; k < px.size(); ++k) a.frames.push_back({.chunks = {enc::EncodeWordDelta(px[k - 1], px[k], w, h)}});
  if (ring) a.frames.push_back({.chunks = {enc::EncodeWordDelta(px.back(), px[0], w, h)}});
  a.frame_count = uint16_t(count);
  f.flic = enc::Write(a);
  for (const Bytes& p : px) f.pictures.push_back(OnScreen(p, 1));
  return f;
}

// Every "frame N at offset O" and "frame N (offset O" of a text: the frame numbers the
// text gives each offset.
std::vector<std::pair<uint32_t, uint32_t>> FramesNamedAtOffsets(const std::string& text) {
  std::vector<std::pair<uint32_t, uint32_t>> found;
  for (const char* between : {" at offset ", " (offset "}) {
    for (size_t at = text.find("frame "); at != std::string::npos; at = text.find("frame ", at + 1)) {
      size_t n_end = text.find_first_not_of("0123456789", at + 6);
      if (n_end == at + 6 || text.compare(n_end, std::strlen(between), between) != 0) continue;
      found.push_back({uint32_t(std::stoul(text.substr(at + 6))), uint32_t(std::stoul(text.substr(n_end + std::strlen(between))))});
    }
  }
  return found;
}

std::string LineOf(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

// A file the player stops on and the format's reader cannot take (its first frame's byte
// run ends before its lines do, and no frame follows the first of the two its header
// counts): make re-encodes what the player shows, for every target, so that the file it
// writes plays through; only --as-is keeps the bytes, and the summary counts the frames
// that will play.
TEST_F(CommandsTest, MakeReencodesAFileThePlayerStopsOnFromWhatThePlayerShows) {
  std::vector<Bytes> px = Pictures(64, 40, 1, 1);
  enc::Chunk runs = enc::EncodeByteRun(px[0], 64, 40);
  runs.payload.resize(runs.payload.size() / 3);
  enc::Animation a{.width = 64, .height = 40, .speed = 40};
  a.frames.push_back({.chunks = {enc::EncodePalette(enc::kPalette256, Colours()), runs}});
  a.frame_count = 2;
  const Bytes flic = enc::Write(a);
  Save(At("stops.flc"), flic);
  Played before = Play(flic);
  ASSERT_TRUE(before.stopped);
  ASSERT_EQ(before.pictures.size(), 1u);
  EXPECT_FALSE(flicpack::JudgeFlic(flic, "stops.flc", {}).readable);

  auto made = Flicpack({"make", At("stops.flc"), "-o", At("sp"), "--player", FLICRUN_EXE});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_NE(made.err.find("stops.flc: the player stops after 1 frame (\""), std::string::npos) << made.err;
  EXPECT_NE(made.err.find("re-encoded from what the player shows (make --as-is keeps it as it is)\n"), std::string::npos)
      << made.err;
  EXPECT_NE(made.err.find("\n" + At("sp") + ": 1 frame, "), std::string::npos) << made.err;
  auto played_whole = [&](const Bytes& animation, const std::string& what) {
    Played after = Play(animation);
    EXPECT_FALSE(after.stopped) << what;
    ASSERT_EQ(after.pictures.size(), 2u) << what;
    EXPECT_EQ(Inner(after.pictures[0], 64, 40), before.pictures[0]) << what;
  };
  played_whole(Load(At("sp")), "make");

  const std::string tmpl =
      "<title>@FLICRUN_TITLE@</title><script type=\"application/octet-stream\">@FLICRUN_OPTIONS@"
      "</script><script type=\"application/octet-stream\">@FLICRUN_ANIMATION@</script>";
  Save(At("page.html"), Bytes(tmpl.begin(), tmpl.end()));
  auto page = Flicpack({"make", "--html", At("stops.flc"), "-o", At("p.html"), "--player", At("page.html")});
  ASSERT_EQ(page.code, 0) << page.err;
  std::string html = flicrun::testing::ReadWholeFile(At("p.html"));
  const std::string open = "<script type=\"application/octet-stream\">";
  played_whole(FromBase64(html.substr(html.rfind(open) + open.size())), "make --html");

  auto kept = Flicpack({"make", "--as-is", At("stops.flc"), "-o", At("sp2"), "--player", FLICRUN_EXE});
  ASSERT_EQ(kept.code, 0) << kept.err;
  EXPECT_EQ(kept.err.find("re-encoded"), std::string::npos) << kept.err;
  EXPECT_NE(kept.err.find("\n" + At("sp2") + ": 1 frame, "), std::string::npos) << kept.err;  // not the 2 it counts
  Bytes sp2 = Load(At("sp2"));
  flicpack::Located at = flicpack::LocateAnimation(sp2);
  EXPECT_EQ(Bytes(sp2.begin() + ptrdiff_t(at.offset), sp2.end() - 4), flic);
}

// A pixel-art editor's 320x200 FLC: its header's size is one more than the file's, and its
// ring frame's record states one byte more than is left (and, in the second case, so does
// the chunk in it). The player plays it loop after loop: info passes it, and make
// attaches it as it is.
TEST_F(CommandsTest, ARingFrameThatCountsAPadByteIsPlayedAndKept) {
  for (int chunk_pad : {0, 1}) {
    SCOPED_TRACE(chunk_pad);
    std::vector<Bytes> px = Pictures(320, 200, 1, 3);
    enc::Animation a{.width = 320, .height = 200, .speed = 40};
    a.frames.push_back({.chunks = {enc::EncodePalette(enc::kPalette256, Colours()), enc::EncodeByteRun(px[0], 320, 200)}});
    for (size_t k = 1; k < px.size(); ++k) a.frames.push_back({.chunks = {enc::EncodeWordDelta(px[k - 1], px[k], 320, 200)}});
    enc::Frame ring{.chunks = {enc::EncodeWordDelta(px.back(), px[0], 320, 200)}};
    ring.chunks[0].size_adjust = chunk_pad;
    ring.size = int32_t(16 + 6 + ring.chunks[0].payload.size() + 1);
    a.frames.push_back(ring);
    Bytes flic = enc::Write(a);
    a.size = uint32_t(flic.size() + 1);
    flic = enc::Write(a);
    Save(At("pad.flc"), flic);

    // Loop after loop: 4 pictures, then 3 a pass.
    Played three = Play(flic, 3);
    EXPECT_FALSE(three.stopped);
    ASSERT_EQ(three.pictures.size(), 10u);
    for (size_t k = 0; k < three.pictures.size(); ++k)
      EXPECT_EQ(three.pictures[k], OnScreen(px[k < 4 ? k % 3 : ((k - 4) % 3 + 1) % 3], 1)) << k;

    auto r = Flicpack({"info", At("pad.flc")});
    EXPECT_EQ(r.code, 0) << r.out;
    for (const char* piece : {"the header says 3 and a ring frame (present)\n", "first pass:   4 frames shown, ends normally\n",
                              "as written:   3 frames by the format, all shown as the file defines them\n",
                              "its chunks lie whole in it, so the player shows it"})
      EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    for (const char* untrue : {"cannot read", "why:", "chain breaks:", "missing", "damage"})
      EXPECT_EQ(r.out.find(untrue), std::string::npos) << untrue << "\n" << r.out;

    auto made = Flicpack({"make", At("pad.flc"), "-o", At("sp"), "--player", FLICRUN_EXE});
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_EQ(made.err.find("re-encoded"), std::string::npos) << made.err;
    EXPECT_NE(made.err.find(At("sp") + ": 3 frames, "), std::string::npos) << made.err;
    Bytes sp = Load(At("sp"));
    flicpack::Located at = flicpack::LocateAnimation(sp);
    EXPECT_EQ(Bytes(sp.begin() + ptrdiff_t(at.offset), sp.end() - 4), flic);
  }
}

// Each kind of file the player does not show whole, and what info says of it: why (the
// cause in the player's terms, the frames numbered from 0; a remedy follows where one
// works) and what it warns of.
TEST_F(CommandsTest, InfoSaysWhyForEachKindOfFileThePlayerDoesNotShowWhole) {
  // Colours and a byte run a picture, which the player and the format read alike.
  auto picture_frames = [](uint16_t w, uint16_t h, int count) {
    std::vector<enc::Frame> frames;
    for (const Bytes& p : Pictures(w, h, 1, count)) frames.push_back({.chunks = {enc::EncodeByteRun(p, w, h)}});
    frames[0].chunks.insert(frames[0].chunks.begin(), enc::EncodePalette(enc::kPalette256, Colours()));
    return frames;
  };
  struct Case {
    const char* name;
    enc::Animation animation;
    std::string why;      // how the why line begins
    std::string warning;  // a warning it gives, or ""
  };
  std::vector<Case> cases;
  {
    enc::Animation a{.width = 400, .height = 300, .speed = 40};
    a.frames = picture_frames(400, 300, 2);
    std::vector<Bytes> px = Pictures(400, 300, 1, 2);
    a.frames[1].chunks = {enc::EncodeLineDelta(px[0], px[1], 400, 300)};
    a.frames.push_back(a.frames[0]);
    cases.push_back({"line deltas on a VESA screen", a,
                     "frame 1 has line deltas (type 12, as FLI files have them), which the player decodes only on the "
                     "320x200 and the one-bit screens; the player stops after 1 frame of the 2 frames it holds",
                     "frame 1, chunk 1: type 12 (line delta) has no decoder on this VESA screen; the player stops here"});
  }
  {
    // Nothing reads this one's frames past the player's stop: no command is named.
    enc::Animation a{.width = 64, .height = 16, .depth = 1, .speed = 40};
    const Bytes first(8 * 16, 0x55), second(8 * 16, 0xAA);
    a.frames = {{.chunks = {enc::Chunk{enc::kLiteral, first}}}, {.chunks = {enc::EncodeWordDelta(first, second, 8, 16)}},
                {.chunks = {enc::Chunk{enc::kLiteral, first}}}};
    cases.push_back({"word deltas on a one-bit screen", a,
                     "frame 1 has word deltas (type 7), which the player does not decode on the one-bit screens; they "
                     "take line deltas (type 12)\n",
                     "frame 1, chunk 1: type 7 (word delta) has no decoder on a one-bit screen; the player stops here"});
  }
  {
    enc::Animation a{.width = 40, .height = 20, .speed = 40};
    a.frames = picture_frames(40, 20, 2);
    const enc::WordLine line{.packets = {enc::DeltaPacket{3, 2, {1, 2}}}};
    a.frames[1].chunks = {enc::Chunk{enc::kDirectWordDelta, enc::DirectWordDeltaPayload(std::span(&line, 1))}};
    a.frames.push_back(a.frames[0]);
    cases.push_back({"a direct-colour delta at depth 8", a,
                     "frame 1 has direct-colour chunks (type 27), which need a hi- or true-colour screen, and the "
                     "header's depth 8 chooses the 320x200 screen; the player stops after 1 frame",
                     ""});
  }
  {
    enc::Animation a{.width = 40, .height = 20, .speed = 40};
    a.frames = picture_frames(40, 20, 2);
    a.frames.push_back(a.frames[0]);
    a.gap = enc::WriteFrame(enc::Frame{.magic = 0xF100, .chunks = {enc::Chunk{1, Bytes(10, 0)}}});
    a.first_frame_offset = 128;
    cases.push_back({"the first-frame offset at the prefix record", a,
                     "the header's first-frame offset (128) points at the prefix record, not at the first frame; the "
                     "frames begin at offset 160; the player shows none of the 2 frames it holds",
                     "frame 0 at offset 128: magic 0xF100 (prefix) is not 0xF1FA or 0xF1FE; the player stops here"});
    a.gap.clear();
    a.first_frame_offset = 0;
    cases.push_back({"a first-frame offset of 0", a,
                     "the header's first-frame offset is 0 while its type word is 0xAF12: the player reads the header "
                     "as the first frame; set the offset (128 with no prefix record); the player shows none",
                     "frame 0 at offset 0: magic 0xAF12 is not 0xF1FA or 0xF1FE; the player stops here"});
  }
  {
    // Frames past the ring frame the header's count puts, and a count of none, whose ring
    // frame is frame 1 all the same.
    enc::Animation a{.width = 40, .height = 20, .speed = 40};
    a.frames = picture_frames(40, 20, 3);
    a.frames.push_back(a.frames[0]);
    a.frame_count = 1;
    cases.push_back({"records after the ring frame", a, "the player shows 1 frame of the 3 frames it holds (its header counts 1)",
                     "2 records after the ring frame are never played"});
    a.frame_count = 0;
    cases.push_back({"a count of no frames", a, "the player shows 1 frame of the 3 frames it holds (its header counts 0)",
                     "2 records after the ring frame are never played"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Save(At("in.flc"), enc::Write(c.animation));
    auto r = Flicpack({"info", At("in.flc")});
    const std::string why = LineOf(r.out, "why:") + "\n";
    EXPECT_EQ(why.rfind("why:          " + c.why, 0), 0u) << r.out;
    if (!c.warning.empty()) {
      EXPECT_NE(r.out.find("\n  " + c.warning + "\n", r.out.find("\nwarnings:\n")), std::string::npos) << r.out;
    }
  }
}

// A file that lacks only its ring frame: info fails it, warns that it ends after its last
// frame, and says what repairs it, which does.
TEST_F(CommandsTest, InfoSaysWhatRepairsAFileThatLacksOnlyItsRingFrame) {
  Save(At("no-ring.flc"), Indexed(48, 30, 3, false).flic);
  auto r = Flicpack({"info", At("no-ring.flc")});
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("  no ring frame: the animation ends after frame 2; the player will stop there"),
            std::string::npos) << r.out;
  const std::string why = LineOf(r.out, "why:");
  EXPECT_NE(why.find("the animation has 3 frames and no ring frame after them"), std::string::npos) << r.out;
  EXPECT_NE(why.find("`flicpack encode` re-encodes the 3 frames the file defines into a flic the player shows whole"),
            std::string::npos) << r.out;
  auto json = Flicpack({"info", "--json", At("no-ring.flc")});
  EXPECT_NE(json.out.find("\"why\": \"the animation has 3 frames and no ring frame after them"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("`flicpack encode` re-encodes the 3 frames"), std::string::npos) << json.out;
  // What it names repairs the file.
  ASSERT_EQ(Flicpack({"encode", At("no-ring.flc"), "-o", At("fixed.flc")}).code, 0);
  EXPECT_EQ(Flicpack({"info", At("fixed.flc")}).code, 0);
}

// Every command info's why line names works, and none is named where nothing does; the
// first frame offset of 0 under type word 0xAF12 is not repaired by that type word; and
// frames are numbered one way throughout, from 0 as the player's messages number them.
TEST_F(CommandsTest, InfoNamesOnlyRemediesThatWorkAndNumbersFramesOneWay) {
  struct Case {
    const char* name;
    uint16_t width, height, depth;
    std::vector<std::string> remedies;  // the encode options named, in order
  };
  for (const Case& c : std::vector<Case>{{"wide", 2000, 100, 8, {"--fit 1024x768"}},
                                         {"true-colour", 700, 500, 24, {"--fit 640x480", "--depth 16", "--depth 8"}},
                                         {"hi-colour", 900, 200, 16, {"--fit 800x600", "--depth 8"}},
                                         {"no-offset", 48, 30, 8, {""}}}) {
    SCOPED_TRACE(c.name);
    const int size = c.depth == 24 ? 3 : c.depth == 16 ? 2 : 1;
    std::vector<Bytes> px = Pictures(c.width, c.height, size, 2);
    enc::Animation a{.width = c.width, .height = c.height, .depth = c.depth, .speed = 40};
    for (const Bytes& p : px)
      a.frames.push_back({.chunks = {size == 1 ? enc::Chunk{enc::kLiteral, p} : enc::Chunk{26, p}}});
    a.frames.push_back(a.frames[0]);
    if (size == 1) a.frames[0].chunks.insert(a.frames[0].chunks.begin(), enc::EncodePalette(enc::kPalette256, Colours()));
    if (std::string(c.name) == "no-offset") a.first_frame_offset = 0;
    const std::string in = At(std::string(c.name) + ".flc");
    Save(in, enc::Write(a));
    auto r = Flicpack({"info", in});
    EXPECT_EQ(r.code, 1);
    const std::string why = LineOf(r.out, "why:");
    EXPECT_EQ(why.find("make the pictures smaller"), std::string::npos) << why;
    EXPECT_EQ(why.find("use type word"), std::string::npos) << why;
    std::vector<std::string> named;
    for (size_t at = why.find('`'); at != std::string::npos; at = why.find('`', why.find('`', at + 1) + 1)) {
      std::string command = why.substr(at + 1, why.find('`', at + 1) - at - 1);
      if (command.rfind("flicpack encode", 0) == 0) command = command.substr(15);
      named.push_back(command.empty() ? "" : command.substr(command[0] == ' '));
    }
    EXPECT_EQ(named, c.remedies) << why;
    for (const std::string& options : named) {
      std::vector<std::string> args = {"encode", in, "-o", At("fixed.flc")};
      if (!options.empty()) {
        args.push_back(options.substr(0, options.find(' ')));
        args.push_back(options.substr(options.find(' ') + 1));
      }
      auto fixed = Flicpack(args);
      ASSERT_EQ(fixed.code, 0) << options << ": " << fixed.err;
      EXPECT_EQ(Flicpack({"info", At("fixed.flc")}).code, 0) << options;
    }
  }

  // A hostile header's sizes: no picture can be read, so nothing is named to repair it.
  enc::Animation hostile{.width = 4097, .height = 4096, .depth = 255};
  hostile.frames.resize(2);
  Save(At("hostile.flc"), enc::Write(hostile));
  auto r = Flicpack({"info", At("hostile.flc")});
  EXPECT_EQ(LineOf(r.out, "why:"), "why:          256-colour pictures are shown up to 1024x768 and this one is 4097x4096 "
                                   "(the player takes depth 255 for 256 colours)") << r.out;

  // The first frame cut short inside its byte run: the walk and the reader both name it
  // frame 0.
  Fixture f = Indexed(48, 30, 2, true);
  Bytes cut(f.flic.begin(), f.flic.begin() + 128 + 16 + 6 + 768 + 4 + 40);
  Save(At("cut.flc"), cut);
  r = Flicpack({"info", At("cut.flc")});
  EXPECT_NE(r.out.find("frames:       1 in the file (frame 0 is the first, as the player's messages number them)"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  frame 0: size "), std::string::npos) << r.out;
  auto named = FramesNamedAtOffsets(r.out);
  EXPECT_FALSE(named.empty()) << r.out;
  for (auto [frame, offset] : named) EXPECT_EQ(offset == 128, frame == 0) << r.out;

  // Cut inside frame 1, where the player reads on and stops at frame 2: no word of the
  // ring frame, and the frames it shows past what the file holds are said as such.
  const Bytes three = Indexed(48, 30, 3, true).flic;
  uint32_t second = 128 + uint32_t(three[128] | three[129] << 8 | three[130] << 16);
  Bytes cut1(three.begin(), three.begin() + second + 30);
  Played played = Play(cut1);
  ASSERT_TRUE(played.stopped);
  ASSERT_EQ(played.pictures.size(), 2u);
  Save(At("cut1.flc"), cut1);
  r = Flicpack({"info", At("cut1.flc")});
  const std::string why = LineOf(r.out, "why:");
  EXPECT_EQ(why.find("ring frame"), std::string::npos) << why;
  EXPECT_NE(why.find("the player stops after 2 frames (\"ERROR: Magic Number for frame 2 (of 3)"), std::string::npos) << why;
  EXPECT_NE(why.find("\"), of which the file holds 1;"), std::string::npos) << why;
}

// Pictures as written are the file's own size, whatever screen the player would draw them
// on: not 320 wide as the encoder writes a narrower picture for the 320x200 screen.
TEST_F(CommandsTest, PicturesAsWrittenAreTheFilesOwnSize) {
  for (auto size : {std::pair<uint16_t, uint16_t>{128, 128}, {319, 199}}) {
    const uint16_t w = size.first, h = size.second;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Fixture f = Indexed(w, h, 3, false);  // no ring frame: the player stops at its end
    Save(At("in.flc"), f.flic);
    std::vector<Bytes> want = f.pictures;
    want.push_back(f.pictures[0]);  // the ring frame brings back the first

    fs::remove_all(At("fr"));
    auto r = Flicpack({"frames", "--as-written", "--crop", At("in.flc"), "-o", At("fr")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("; exported as the file defines its pictures\n"), std::string::npos) << r.err;
    for (size_t k = 0; k < want.size(); ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "%05u.png", unsigned(k));
      flicpack::PngPicture png = flicpack::ReadPng(Load(fs::path(At("fr")) / name), name, 0, {});
      EXPECT_EQ(png.width, w);
      EXPECT_EQ(png.height, h);
      EXPECT_EQ(png.rgb, want[k]) << name;
    }
    EXPECT_FALSE(fs::exists(fs::path(At("fr")) / "00004.png"));
    // A second pass begins with the second picture, as the player's do.
    r = Flicpack({"frames", "--as-written", "--crop", "--passes", "2", At("in.flc"), "-o", At("fr"), "--force"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (size_t k = 4; k < 7; ++k) {
      const std::string name = "0000" + std::to_string(k) + ".png";
      EXPECT_EQ(flicpack::ReadPng(Load(fs::path(At("fr")) / name), name, 0, {}).rgb, want[k - 3]) << name;
    }
    EXPECT_FALSE(fs::exists(fs::path(At("fr")) / "00007.png"));

    // The whole screen: the player's, with the picture where it draws one of this size.
    r = Flicpack({"frames", "--as-written", At("in.flc"), "-o", At("screen"), "--force"});
    ASSERT_EQ(r.code, 0) << r.err;
    flicpack::PngPicture screen = flicpack::ReadPng(Load(fs::path(At("screen")) / "00001.png"), "1", 0, {});
    ASSERT_EQ(screen.width, 320);
    ASSERT_EQ(screen.height, 200);
    const size_t top = 100 - h / 2;  // as the player centres a picture down the screen
    EXPECT_TRUE(std::equal(want[1].begin(), want[1].begin() + w * 3, screen.rgb.begin() + ptrdiff_t(top * 320 * 3)));

    r = Flicpack({"gif", "--as-written", At("in.flc"), "-o", At("in.gif")});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Bytes> gif;
    flicpack::ReadGif(Load(At("in.gif")), "in.gif", 0, {}, [&](const flicpack::InputPicture& p) {
      EXPECT_EQ(p.width, w);
      EXPECT_EQ(p.height, h);
      gif.emplace_back(p.rgb.begin(), p.rgb.end());
      return true;
    });
    EXPECT_EQ(gif, f.pictures);  // looping brings back the first picture by itself

    r = Flicpack({"export", "--as-written", At("in.flc"), "-o", At("in.apng")});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<Bytes> apng;
    flicpack::ReadApng(Load(At("in.apng")), "in.apng", 0, {}, [&](const flicpack::InputPicture& p) {
      EXPECT_EQ(p.width, w);
      EXPECT_EQ(p.height, h);
      apng.emplace_back(p.rgb.begin(), p.rgb.end());
      return true;
    });
    EXPECT_EQ(apng, f.pictures);
  }
}

// A 4096x4096 flic, as flicpack encode --force writes one: the player has no screen for
// it, so the exports take its pictures as written, at their own size, and say so in one
// line. Where the format's reader cannot take a file either, no hint names --as-written.
TEST_F(CommandsTest, ExportsTakeThePicturesAsWrittenWhereThePlayerHasNoScreen) {
  const uint16_t n = 4096;
  Bytes p0(size_t(n) * n), p1;
  for (size_t i = 0; i < p0.size(); ++i) p0[i] = uint8_t(i / n / 512 * 16 + i % n / 512);
  p1 = p0;
  for (size_t y = 1000; y < 1100; ++y) std::fill_n(p1.begin() + ptrdiff_t(y * n + 2000), 300, uint8_t(99));
  enc::Animation a{.width = n, .height = n, .speed = 100};
  a.frames = {{.chunks = {enc::EncodePalette(enc::kPalette256, Colours()), enc::EncodeByteRun(p0, n, n)}},
              {.chunks = {enc::EncodeWordDelta(p0, p1, n, n)}},
              {.chunks = {enc::EncodeWordDelta(p1, p0, n, n)}}};
  Save(At("big.flc"), enc::Write(a));
  const std::string said = "warning: " + At("big.flc") + ": the player has no screen for a 4096x4096 picture of depth 8 "
                           "(\"Can't start correct graphics mode.\"); exported as the file defines its pictures, at "
                           "their own size\n";

  auto r = Flicpack({"frames", At("big.flc"), "-o", At("fr")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "flicpack frames: " + said);
  std::vector<Bytes> want = {OnScreen(p0, 1), OnScreen(p1, 1)};
  EXPECT_TRUE(fs::exists(fs::path(At("fr")) / "00002.png"));  // the ring frame: the first again
  EXPECT_FALSE(fs::exists(fs::path(At("fr")) / "00003.png"));
  for (size_t k = 0; k < want.size(); ++k) {
    const std::string name = "0000" + std::to_string(k) + ".png";
    flicpack::PngPicture png = flicpack::ReadPng(Load(fs::path(At("fr")) / name), name, 0, {});
    EXPECT_EQ(png.width, n);
    EXPECT_EQ(png.height, n);
    EXPECT_TRUE(png.rgb == want[k]) << name;
  }

  r = Flicpack({"gif", At("big.flc"), "-o", At("big.gif")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "flicpack gif: " + said);
  std::vector<Bytes> gif;
  flicpack::ReadGif(Load(At("big.gif")), "big.gif", 0, {}, [&](const flicpack::InputPicture& p) {
    gif.emplace_back(p.rgb.begin(), p.rgb.end());
    return true;
  });
  ASSERT_EQ(gif.size(), 2u);
  EXPECT_TRUE(gif[0] == want[0] && gif[1] == want[1]);

  // Every depth the player has no screen for at such a size, with --as-written or not.
  struct Case {
    uint16_t width, height, depth;
    const char* message;
  };
  for (const Case& c : {Case{1100, 20, 8, "Can't start correct graphics mode."},
                        Case{900, 30, 16, "Can't set hicolor graphics mode."},
                        Case{700, 40, 24, "Can't start 700by40 in 24-bit."}}) {
    SCOPED_TRACE(c.depth);
    const int size = c.depth == 24 ? 3 : c.depth == 16 ? 2 : 1;
    std::vector<Bytes> px = Pictures(c.width, c.height, size, 2);
    enc::Animation w{.width = c.width, .height = c.height, .depth = c.depth, .speed = 30};
    for (const Bytes& p : px) w.frames.push_back({.chunks = {enc::Chunk{uint16_t(size == 1 ? enc::kLiteral : 26), p}}});
    w.frames.push_back(w.frames[0]);
    if (size == 1) w.frames[0].chunks.insert(w.frames[0].chunks.begin(), enc::EncodePalette(enc::kPalette256, Colours()));
    Save(At("wide.flc"), enc::Write(w));
    for (bool as_written : {false, true}) {
      std::vector<std::string> args = {"gif", At("wide.flc"), "-o", At("wide.gif")};
      if (as_written) args.push_back("--as-written");
      r = Flicpack(args);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "flicpack gif: warning: " + At("wide.flc") + ": the player has no screen for a " +
                           std::to_string(c.width) + "x" + std::to_string(c.height) + " picture of depth " +
                           std::to_string(c.depth) + " (\"" + c.message + "\"); exported as the file defines its "
                           "pictures, at their own size\n");
      std::vector<Bytes> gif;
      flicpack::ReadGif(Load(At("wide.gif")), "wide.gif", 0, {}, [&](const flicpack::InputPicture& p) {
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        gif.emplace_back(p.rgb.begin(), p.rgb.end());
        return true;
      });
      ASSERT_EQ(gif.size(), 2u);
      EXPECT_EQ(gif[1], OnScreen(px[1], size));
    }
  }

  // Larger than the reader takes: the player's own message, and no hint of --as-written.
  enc::Animation huge{.width = 5000, .height = 10};
  huge.frames.resize(2);
  Save(At("huge.flc"), enc::Write(huge));
  r = Flicpack({"gif", At("huge.flc"), "-o", At("huge.gif")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Can't start correct graphics mode."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("--as-written"), std::string::npos) << r.err;
}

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
