// Frames that change nothing (empty frames, a palette loaded again with the colours it
// holds, a postage stamp) are passed over without the screen being read again, on every
// path: the pictures the player shows, the pictures as written, and every command. What
// each gives for such a flic is what it gives for the same flic whose frames instead draw
// a few pixels again with the values they hold: the same pictures, for as long.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "common/encoding.h"
#include "common/writer_thread.h"
#include "emulated/flic_as_written.h"
#include "emulated/flic_input.h"
#include "emulated/render.h"
#include "flic/chunks.h"
#include "flic/raw_chunks.h"
#include "support/process.h"
#include "write/png_files.h"

namespace {

namespace fs = std::filesystem;
namespace enc = flicrun::encode;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kWidth = 640, kHeight = 480;  // VESA, five banks
constexpr uint16_t kDelay = 70;

// What a frame does.
enum class Does {
  kNothing,       // no chunk
  kStamp,         // a postage stamp, which shows nothing
  kSamePalette,   // the palette it holds, loaded again
  kNoWait,        // no chunk, and the player does not wait after it (0xF1FE)
  kNewColour,     // one colour of the palette changed, no pixel
  kLowerPixels,   // pixels changed near the bottom, in the last bank
};

// The frames after the first; the ring frame follows.
const std::vector<Does> kFrames = {Does::kNothing, Does::kNothing, Does::kStamp,
                                   Does::kNewColour, Does::kNothing, Does::kLowerPixels,
                                   Does::kSamePalette, Does::kNoWait, Does::kNothing,
                                   Does::kNothing};

bool ChangesNothing(Does d) { return d != Does::kNewColour && d != Does::kLowerPixels; }

struct Pictures {
  Bytes first, lower;  // the pixels before and after kLowerPixels
  enc::Palette colours{}, changed{};
};

Pictures MakePictures() {
  Pictures p;
  p.first.resize(size_t(kWidth) * kHeight);
  for (size_t i = 0; i < p.first.size(); ++i) p.first[i] = uint8_t((i / kWidth / 12 * 7 + i % kWidth / 16) % 40);
  p.lower = p.first;
  for (uint16_t y = 470; y < 476; ++y)
    for (uint16_t x = 300; x < 340; ++x) p.lower[size_t(y) * kWidth + x] = 41;
  for (int i = 0; i < 768; ++i) p.colours[i] = uint8_t(i * 37 % 251);
  p.changed = p.colours;
  p.changed[3 * 5] = uint8_t(p.colours[3 * 5] ^ 0x80);  // colour 5, which the pictures use
  return p;
}

// The flic; with `redraw`, every frame that changes nothing also draws the first word of
// the top line again with the values it holds there. Without `no_wait`, the player waits
// after every frame.
Bytes Flic(bool redraw, bool no_wait = true) {
  const Pictures p = MakePictures();
  enc::Animation a;
  a.width = kWidth;
  a.height = kHeight;
  a.speed = kDelay;
  a.frames.push_back({enc::kFrameMagic, {enc::EncodePalette(enc::kPalette256, p.colours),
                                         enc::EncodeByteRun(p.first, kWidth, kHeight)}});
  enc::Palette colours = p.colours;
  Bytes pixels = p.first;
  for (Does d : kFrames) {
    enc::Frame f;
    if (d == Does::kNoWait && no_wait) f.magic = enc::kNoDelayFrameMagic;
    if (d == Does::kStamp) f.chunks.push_back(enc::FillerChunk(enc::kStamp, 40));
    if (d == Does::kSamePalette) f.chunks.push_back(enc::EncodePalette(enc::kPalette256, colours));
    if (d == Does::kNewColour) {
      f.chunks.push_back(*enc::EncodePaletteDelta(enc::kPalette256, colours, p.changed));
      colours = p.changed;
    }
    if (d == Does::kLowerPixels) {
      f.chunks.push_back(enc::EncodeWordDelta(pixels, p.lower, kWidth, kHeight));
      pixels = p.lower;
    }
    if (redraw && ChangesNothing(d)) {
      const std::vector<enc::WordLine> again = {{{}, {{0, 1, {pixels[0], pixels[1]}}}}};
      f.chunks.push_back({enc::kWordDelta, enc::WordDeltaPayload(again)});
    }
    a.frames.push_back(std::move(f));
  }
  // The ring frame: back to the first picture and its colours.
  a.frames.push_back({enc::kFrameMagic, {*enc::EncodePaletteDelta(enc::kPalette256, colours, p.colours),
                                         enc::EncodeWordDelta(pixels, p.first, kWidth, kHeight)}});
  return enc::Write(a);
}

struct Shown {
  std::vector<Bytes> pictures;
  std::vector<Bytes> indices;  // the palette index of each pixel, as handed over with it
  std::vector<uint32_t> delays;
  std::vector<uint32_t> same;  // the frames handed to RenderOptions::same
};

Shown Play(const Bytes& flic, bool with_same) {
  const Bytes player = flicpack::DefaultPlayerProgram();
  flicpack::RenderOptions options;
  options.player = player;
  options.want_delays = true;
  Bytes indices;
  options.indices = &indices;
  Shown s;
  auto take = [&](const flicrun::Picture& screen, uint32_t index, uint32_t delay) {
    EXPECT_EQ(index, s.pictures.size());
    s.pictures.push_back(screen.rgb);
    s.indices.push_back(indices);
    s.delays.push_back(delay);
  };
  if (with_same)
    options.same = [&](const flicrun::Picture& screen, uint32_t index, uint32_t delay) {
      s.same.push_back(index);
      take(screen, index, delay);
    };
  flicpack::RenderResult r = flicpack::Render(flic, options, take);
  EXPECT_FALSE(r.stopped) << r.message;
  return s;
}

// The numbers, from 1, of the frames after the first that change nothing, as the
// readers number the pictures they hand over.
std::vector<uint32_t> NothingFrames(bool palette_counts) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < kFrames.size(); ++i)
    if (ChangesNothing(kFrames[i]) && !(palette_counts && kFrames[i] == Does::kSamePalette))
      out.push_back(uint32_t(i + 2));
  return out;
}

TEST(EmptyFrames, ThePlayerShowsThemAsFramesThatDrawAgain) {
  const Shown empty = Play(Flic(false), true), redraw = Play(Flic(true), true);
  ASSERT_EQ(empty.pictures.size(), kFrames.size() + 2);  // the first, the others, the ring frame
  EXPECT_TRUE(empty.pictures == redraw.pictures);
  EXPECT_TRUE(empty.indices == redraw.indices);
  EXPECT_EQ(empty.indices[0].size(), size_t(kWidth) * kHeight);
  EXPECT_EQ(empty.delays, redraw.delays);
  // Every frame is held for the delay, but the one the player does not wait after.
  for (size_t i = 0; i < empty.delays.size(); ++i)
    EXPECT_EQ(empty.delays[i], i >= 1 && i <= kFrames.size() && kFrames[i - 1] == Does::kNoWait ? 0u : kDelay)
        << "frame " << i;
  // The colour change and the pixels in the last bank are seen; the ring frame brings back
  // the first picture.
  EXPECT_NE(empty.pictures[4], empty.pictures[3]);
  EXPECT_NE(empty.pictures[6], empty.pictures[5]);
  EXPECT_EQ(empty.pictures.back(), empty.pictures.front());
  // The frames that change nothing, and only they, are handed over as the picture before.
  std::vector<uint32_t> expected;
  for (uint32_t n : NothingFrames(false)) expected.push_back(n - 1);
  EXPECT_EQ(empty.same, expected);
  EXPECT_TRUE(redraw.same.empty());
  // Without a handler of their own they reach the sink as any frame.
  const Shown plain = Play(Flic(false), false);
  EXPECT_TRUE(plain.pictures == empty.pictures);
  EXPECT_TRUE(plain.indices == empty.indices);
  EXPECT_EQ(plain.delays, empty.delays);
}

struct Read {
  std::vector<Bytes> rgb, indices, palettes;
  std::vector<uint32_t> unchanged;
};

void Take(Read& r, const flicpack::InputPicture& p) {
  r.rgb.emplace_back(p.rgb.begin(), p.rgb.end());
  r.indices.emplace_back(p.indices.begin(), p.indices.end());
  r.palettes.emplace_back(p.palette.begin(), p.palette.end());
  if (flicpack::Unchanged(p)) r.unchanged.push_back(p.frame);
}

TEST(EmptyFrames, ReadersHandThemOverAsThePictureBefore) {
  const Bytes player = flicpack::DefaultPlayerProgram();
  for (bool as_written : {false, true}) {
    SCOPED_TRACE(as_written ? "as written" : "as the player shows them");
    Read empty, redraw;
    for (bool again : {false, true}) {
      Read& r = again ? redraw : empty;
      const Bytes flic = Flic(again);
      auto sink = [&](const flicpack::InputPicture& p) {
        Take(r, p);
        return true;
      };
      if (as_written)
        flicpack::ReadFlicAsWritten(flic, "f.flc", sink);
      else
        flicpack::ReadFlic(flic, "f.flc", player, sink);
    }
    ASSERT_EQ(empty.rgb.size(), kFrames.size() + 1);  // the ring frame is not handed over
    EXPECT_TRUE(empty.rgb == redraw.rgb);
    EXPECT_TRUE(empty.indices == redraw.indices);
    EXPECT_TRUE(empty.palettes == redraw.palettes);
    // The reader of the format takes a palette chunk for a change, whatever it loads.
    EXPECT_EQ(empty.unchanged, NothingFrames(as_written));
    EXPECT_TRUE(redraw.unchanged.empty());
  }
}

// The pictures as written, played as the player plays them (what --as-written exports).
TEST(EmptyFrames, PlayedAsWrittenTheyAreThePictureBefore) {
  Shown empty, redraw;
  for (bool again : {false, true}) {
    Shown& s = again ? redraw : empty;
    auto take = [&](const flicrun::Picture& screen, uint32_t index, uint32_t delay) {
      EXPECT_EQ(index, s.pictures.size());
      s.pictures.push_back(screen.rgb);
      s.delays.push_back(delay);
    };
    auto same = [&](const flicrun::Picture& screen, uint32_t index, uint32_t delay) {
      s.same.push_back(index);
      take(screen, index, delay);
    };
    flicpack::PlayAsWritten(Flic(again), "f.flc", 2, flicpack::ScreenInfo{}, take, -1, same);
  }
  // Two passes: the first with the ring frame's first picture, the second from frame 1 on.
  ASSERT_EQ(empty.pictures.size(), 2 * (kFrames.size() + 2) - 1);
  EXPECT_TRUE(empty.pictures == redraw.pictures);
  EXPECT_EQ(empty.delays, redraw.delays);
  EXPECT_TRUE(redraw.same.empty());
  std::vector<uint32_t> expected;
  for (uint32_t n : NothingFrames(true)) expected.push_back(n - 1);
  // The second pass's first picture follows the ring frame's: it is handed over whole.
  for (uint32_t n : NothingFrames(true))
    if (n > 2) expected.push_back(uint32_t(kFrames.size() + 2 + n - 2));
  EXPECT_EQ(empty.same, expected);
}

// The writers on threads of their own take a frame again in its place among the pictures:
// what each picture comes to in all, and the time of its last frame, are as if each frame
// had come on its own, whether the writer was busy meanwhile (frames again then run
// together) or not.
TEST(EmptyFrames, TheWriterThreadTakesFramesAgainInOrder) {
  struct Held {
    uint8_t picture;
    uint64_t total;
    uint32_t last;
    bool operator==(const Held&) const = default;
  };
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "on the caller's thread");
    std::vector<Held> held;
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    flicpack::WriterThread writer(
        [&](const flicrun::Picture& p, uint32_t ms) {
          if (p.rgb[0] == 1) released.wait();  // busy with the first while the rest come
          held.push_back({p.rgb[0], ms, ms});
        },
        threaded,
        [&](uint32_t ms) {
          held.back().total += ms;
          held.back().last = ms;
        });
    auto picture = [](uint8_t v) {
      flicrun::Picture p;
      p.width = p.height = 1;
      p.rgb = {v, v, v};
      return p;
    };
    if (!threaded) go.set_value();
    writer.Add(picture(1), 10);
    writer.Again(20);
    writer.Again(30);
    writer.Add(picture(2), 40);
    writer.Again(50);
    if (threaded) go.set_value();
    writer.Again(60);
    writer.Finish();
    EXPECT_EQ(held, (std::vector<Held>{{1, 60, 30}, {2, 150, 60}}));
  }
}

// The PNG files of frames again are the files of the pictures before, byte for byte, with
// the compression on threads or without.
TEST(EmptyFrames, PngFilesOfFramesAgainAreThoseBefore) {
  const fs::path dir = fs::temp_directory_path() / ("flicpack-png-again-" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto picture = [](uint8_t v) {
    flicrun::Picture p;
    p.width = 64;
    p.height = 40;
    for (int i = 0; i < 64 * 40; ++i) p.rgb.insert(p.rgb.end(), {uint8_t(v + i % 64), uint8_t(i / 64), v});
    return p;
  };
  std::vector<std::vector<Bytes>> written;
  for (unsigned threads : {1u, 4u}) {
    flicpack::PngFiles files(threads);
    auto at = [&](int n) { return (dir / (std::to_string(threads) + "-" + std::to_string(n) + ".png")).string(); };
    files.Add(at(0), picture(1));
    files.Again(at(1));
    files.Again(at(2));
    files.Add(at(3), picture(90));
    files.Again(at(4));
    files.Finish();
    written.emplace_back();
    for (int n = 0; n < 5; ++n) written.back().push_back(flicrun::testing::Load(at(n)));
  }
  fs::remove_all(dir);
  for (const std::vector<Bytes>& w : written) {
    ASSERT_FALSE(w[0].empty());
    EXPECT_EQ(w[1], w[0]);
    EXPECT_EQ(w[2], w[0]);
    EXPECT_NE(w[3], w[0]);
    EXPECT_EQ(w[4], w[3]);
  }
  EXPECT_EQ(written[0], written[1]);
}

class EmptyFramesCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "flicpack-empty-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
    flicrun::testing::Save(dir_ / "empty.flc", Flic(false));
    flicrun::testing::Save(dir_ / "redraw.flc", Flic(true));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs flicpack on each flic with `args` and its output named after the flic; the
  // output's bytes (a folder's files one after another).
  Bytes Output(const std::string& input, std::vector<std::string> args, const std::string& out) {
    const std::string path = (dir_ / (input + "-" + out)).string();
    args.push_back(path);
    args.insert(args.begin() + 1, (dir_ / (input + ".flc")).string());
    auto p = flicrun::testing::RunWithoutDisplay(FLICPACK_EXE, args, dir_);
    EXPECT_EQ(p.code, 0) << p.err;
    if (!fs::is_directory(path)) return flicrun::testing::Load(path);
    Bytes all;
    for (const std::string& name : flicrun::testing::Listing(path)) {
      Bytes b = flicrun::testing::Load(fs::path(path) / name);
      all.insert(all.end(), name.begin(), name.end());
      all.insert(all.end(), b.begin(), b.end());
    }
    return all;
  }

  fs::path dir_;
};

// Every writer gets the same pictures for as long from both flics, and writes the same
// bytes: the frames that change nothing lengthen the frame before, in every range.
TEST_F(EmptyFramesCommands, EveryExportWritesWhatFramesThatDrawAgainGive) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"gif"}, "a.gif"},
      {{"gif", "--frames", "2-8", "-o"}, "b.gif"},
      {{"export"}, "a.apng"},
      {{"export", "--frames", "1-3", "-o"}, "b.apng"},
      {{"export"}, "a.webp"},
      {{"frames"}, "fr"},
      {{"frames", "--as-written", "-o"}, "fw"},
      {{"frames", "--transparent", "5", "-o"}, "ft"},
      {{"gif", "--transparent", "5", "-o"}, "t.gif"},
      {{"export", "--transparent", "5", "--speed", "50", "-o"}, "t.apng"},
      {{"encode"}, "a.flc"},
      {{"encode", "--fit", "320x240", "-o"}, "b.flc"},
      {{"encode", "--depth", "16", "-o"}, "c.flc"},
  };
  for (Case c : cases) {
    if (c.args.back() != "-o") c.args.push_back("-o");
    SCOPED_TRACE(c.out);
    const Bytes empty = Output("empty", c.args, c.out), redraw = Output("redraw", c.args, c.out);
    ASSERT_FALSE(empty.empty());
    EXPECT_TRUE(empty == redraw);
  }
}

// The re-encoded flic plays the same frames for as long.
TEST_F(EmptyFramesCommands, ReencodedItPlaysTheSameFramesForAsLong) {
  flicrun::testing::Save(dir_ / "waits.flc", Flic(false, false));
  const Bytes again = Output("waits", {"encode", "-o"}, "again.flc");
  const Shown before = Play(Flic(false, false), false), after = Play(again, false);
  ASSERT_EQ(before.pictures.size(), kFrames.size() + 2);
  EXPECT_TRUE(after.pictures == before.pictures);
  EXPECT_EQ(after.delays, before.delays);
}

// The shape of the case that cost minutes: a 1024x768 flic whose 65,535 frames after the
// first are empty. Every frame is shown, for its delay, as the picture before.
TEST(EmptyFrames, SixtyFiveThousandEmptyFramesAreEachShown) {
  enc::Animation a;
  a.width = 1024;
  a.height = 768;
  a.speed = 10;
  Bytes pixels(size_t(a.width) * a.height);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i / 1024 / 3);
  a.frames.push_back({enc::kFrameMagic, {enc::EncodeByteRun(pixels, a.width, a.height)}});
  a.frames.resize(65536);  // 65,534 empty frames and an empty ring frame
  const Bytes flic = enc::Write(a);
  const Bytes player = flicpack::DefaultPlayerProgram();
  flicpack::RenderOptions options;
  options.player = player;
  options.want_delays = true;
  Bytes first;
  uint32_t frames = 0, same = 0, wrong_delays = 0, wrong_pictures = 0;
  auto count = [&](const flicrun::Picture& screen, uint32_t index, uint32_t delay) {
    EXPECT_EQ(index, frames);
    ++frames;
    wrong_delays += delay != 10;
    if (first.empty()) first = screen.rgb;
    // Every picture is the first; a few are looked at.
    if (index % 4096 == 0 || index > 65530) wrong_pictures += screen.rgb != first;
  };
  options.same = [&](const flicrun::Picture& screen, uint32_t index, uint32_t delay) {
    ++same;
    count(screen, index, delay);
  };
  flicpack::RenderResult r = flicpack::Render(flic, options, count);
  EXPECT_FALSE(r.stopped) << r.message;
  EXPECT_EQ(frames, 65536u);
  EXPECT_EQ(same, 65535u);
  EXPECT_EQ(wrong_delays, 0u);
  EXPECT_EQ(wrong_pictures, 0u);
}

}  // namespace
