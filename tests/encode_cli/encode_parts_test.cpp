// The pieces of `flicpack encode` on their own: the probe table that tells an input's kind,
// the timing planned for the pictures' delays, and the exact colours of one palette.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulated/exact_colours.h"
#include "emulated/picture_timing.h"
#include "encode/input_probe.h"
#include "flic/container.h"
#include "flic/encoder.h"
#include "support/image_files.h"

namespace {

using flicpack::InputKind;
using flicpack::ProbeInput;
using Bytes = std::vector<uint8_t>;
namespace enc = flicrun::encode;

// The bytes of a literal, its NULs included.
template <size_t N>
Bytes Text(const char (&s)[N]) {
  // N counts the NUL that closes the literal, so N - 1 drops that one and keeps those written
  // inside, as in "RIFF\x04\0\0\0WEBPVP8 ", which a plain C-string copy would cut at its first
  // zero.
  return Bytes(s, s + N - 1);
}

// An animation with a size and a depth but no frame added. The cases below cut it, patch its magic
// at byte 4 or pad it.
Bytes Flic() {
  enc::Animation header;
  header.width = 4;
  header.height = 2;
  header.depth = 8;
  return enc::Write(header);
}

Bytes Apng(int frames) {
  flicrun::testing::ApngLayout layout;
  layout.width = layout.height = 1;
  for (int i = 0; i < frames; ++i) {
    flicrun::testing::ApngFrame f;
    f.width = f.height = 1;
    // Red runs 0, 80, 160, 240 over the first four frames, so that neighbouring frames differ.
    f.rgba = {uint8_t(i * 80), 0, 0, 255};
    layout.frames.push_back(f);
  }
  return flicrun::testing::WriteApng(layout);
}

Bytes Png() {
  flicrun::testing::PngLayout layout;
  layout.width = layout.height = 1;
  layout.pixels = {1, 2, 3};
  return flicrun::testing::WritePng(layout);
}

// `header` goes in as the header size the file states, so a case can ask for the common 40 bytes
// and then patch the field at byte 14.
Bytes Bmp(uint32_t header) {
  flicrun::testing::BmpLayout layout;
  layout.width = layout.height = 1;
  layout.header = header;
  // One pixel is three bytes; the fourth pads the row, since BMP rows fill whole groups of four
  // bytes.
  layout.rows = {1, 2, 3, 0};
  return flicrun::testing::WriteBmp(layout);
}

// Takes its bytes by value, so the caller's original stays as it was and one file can serve
// several cases.
Bytes With(Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
  // Grows first, with zeros, because the copy below needs room: With(flic, 767, {0}) makes a
  // shorter flic exactly 768 bytes long.
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size());
  std::copy(bytes.begin(), bytes.end(), b.begin() + ptrdiff_t(at));
  return b;
}

struct ProbeCase {
  const char* what;
  Bytes bytes;
  InputKind kind;
};

TEST(InputProbe, TellsEachKindByItsOwnSignsAndNothingByANearMiss) {
  const Bytes flic = Flic();
  const Bytes png = Png();
  Bytes gif = flicrun::testing::WriteGif({1, 1, {0, 0, 0}, {{0, 0, 1, 1, {0}}}});
  // A trailer that points at a flic header after something that is not a program.
  Bytes attached = flicpack::ComposeSelfPlaying(Text("not a program, only a prefix"), flic);
  Bytes gif_with_trailer = flicpack::ComposeSelfPlaying(gif, flic);
  // A header whose magic is damaged, with a frame where it says the first one is.
  Bytes frame_only = Bytes(128 + 16, 0);
  // Little-endian, a chunk of 16 bytes of type 0xF1FA, a flic frame. Its size matches the 16 bytes
  // left after the 128 zeros; a later case turns the type into 0xF1FB to break it.
  frame_only = With(frame_only, 128, {16, 0, 0, 0, 0xFA, 0xF1});
  // Most signs stand beside a near miss, with a byte changed or cut off. Other rows carry the
  // signs of two kinds and fix which wins: a JPEG or WebP over a flic's magic (0xAF12, stored as
  // 0x12, 0xAF), a GIF over a self-playing trailer, and a flic over the bare length of 768 bytes
  // (256 colours of three) that marks a raw palette.
  const std::vector<ProbeCase> cases = {
      {"empty", {}, InputKind::kUnknown},
      {"one byte", {0x47}, InputKind::kUnknown},
      {"GIF89a", gif, InputKind::kGif},
      {"GIF87a", Text("GIF87a"), InputKind::kGif},
      {"GIF88a", Text("GIF88a"), InputKind::kUnknown},
      {"GIF cut short", Text("GIF89"), InputKind::kUnknown},
      {"APNG", Apng(2), InputKind::kApng},
      {"APNG of one frame, the image itself: a still", Apng(1), InputKind::kPng},
      {"PNG", png, InputKind::kPng},
      {"PNG signature with a wrong byte", With(png, 7, {'\r'}), InputKind::kUnknown},
      {"PNG signature cut short", Bytes(png.begin(), png.begin() + 7), InputKind::kUnknown},
      {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}, InputKind::kJpeg},
      {"JPEG start without its marker", {0xFF, 0xD8, 0x00, 0xE0}, InputKind::kUnknown},
      {"JPEG whose bytes 4 and 5 look like a flic's magic", {0xFF, 0xD8, 0xFF, 0xE0, 0x12, 0xAF},
       InputKind::kJpeg},
      {"BMP", Bmp(40), InputKind::kBmp},
      {"BMP of a header size no version has", With(Bmp(40), 14, {41}), InputKind::kUnknown},
      {"WebP", Text("RIFF\x04\0\0\0WEBPVP8 "), InputKind::kWebp},
      {"RIFF of another kind", Text("RIFF\x04\0\0\0WAVEfmt "), InputKind::kUnknown},
      {"WebP whose size looks like a flic's magic", With(Text("RIFF\x04\0\0\0WEBPVP8 "), 4, {0x12, 0xAF}),
       InputKind::kWebp},
      {"FLC", flic, InputKind::kFlic},
      {"FLI", With(flic, 4, {0x11, 0xAF}), InputKind::kFlic},
      {"magic 0xAF13", With(flic, 4, {0x13, 0xAF}), InputKind::kUnknown},
      {"FLC header cut to its magic", Bytes(flic.begin(), flic.begin() + 6), InputKind::kFlic},
      {"FLC header cut inside its magic", Bytes(flic.begin(), flic.begin() + 5), InputKind::kUnknown},
      {"a damaged header before a frame", frame_only, InputKind::kFlic},
      {"a damaged header before no frame", With(frame_only, 132, {0xFB}), InputKind::kUnknown},
      {"self-playing", attached, InputKind::kSelfPlaying},
      {"self-playing, the trailer one past the header", With(attached, attached.size() - 4, {29}),
       InputKind::kUnknown},
      {"a GIF that ends as a self-playing file would", gif_with_trailer, InputKind::kGif},
      {"page", Text("\xEF\xBB\xBF <!DOCTYPE html><script id=\"flicrun-animation\">"), InputKind::kPage},
      {"markup of no page of flicpack's", Text("<!DOCTYPE html><p>flicrun</p>"), InputKind::kUnknown},
      {"JASC-PAL", Text("JASC-PAL\r\n0100\r\n1\r\n0 0 0\r\n"), InputKind::kTextPalette},
      {"GIMP palette", Text("GIMP Palette\nName: x\n0 0 0 black\n"), InputKind::kTextPalette},
      {"JASC-PAL cut short", Text("JASC-PA"), InputKind::kUnknown},
      {".pal", Bytes(768, 7), InputKind::kRawPalette},
      {".act", Bytes(772, 7), InputKind::kRawPalette},
      {"769 bytes", Bytes(769, 7), InputKind::kUnknown},
      {"a 768-byte flic is a flic", With(flic, 767, {0}), InputKind::kFlic},
  };
  // Names are compared instead of enum values, so a failure prints readable words; the std::string
  // on one side keeps it a comparison of text.
  for (const ProbeCase& c : cases)
    EXPECT_EQ(flicpack::InputKindName(ProbeInput(c.bytes)), std::string(flicpack::InputKindName(c.kind))) << c.what;
}

TEST(InputProbe, EveryKindHasOneEntryOfItsOwnName) {
  std::vector<std::string> names;
  for (const flicpack::InputProbe& p : flicpack::InputProbes()) {
    EXPECT_NE(p.kind, InputKind::kUnknown);
    EXPECT_EQ(flicpack::InputKindName(p.kind), std::string(p.name));
    // `names` holds only the entries before this one, since the push comes after, so each pair is
    // compared once and no entry meets its own name.
    for (const std::string& n : names) EXPECT_NE(n, p.name);
    names.push_back(p.name);
    // Nothing is any kind when there is nothing to look at.
    EXPECT_EQ(p.score({}), 0) << p.name;
  }
  EXPECT_EQ(std::string(flicpack::InputKindName(InputKind::kUnknown)), "unknown");
}

struct TimingCase {
  const char* what;
  std::vector<uint32_t> delays;
  // 0 means that no single delay was asked for and the pictures keep their own.
  uint32_t one_delay;
  bool fli;
  uint32_t frame_ms;
  std::vector<uint32_t> holds;  // empty: no flic holds them
  std::string text;             // the summary's words, or the refusal
  // Whether `change` must hold words. A refused row leaves the loop before this is looked at.
  bool warns;
};

TEST(PictureTiming, PlansTheSpeedAndEachPictureHoldWithItsWords) {
  // Delays of 50, 100 and 150 share the divisor 50, hence holds of 1, 2 and 3. FLI counts in 1/70
  // s: 100 ms is exactly 7 of them, while 50 ms is 3.5, and the expected 4 give 57 ms. Delays of 1
  // and 70000 share only 1, so they need 1 + 70000 = 70001 frames.
  const std::vector<TimingCase> cases = {
      {"one delay", {100, 100}, 0, false, 100, {1, 1}, "100 ms a frame", false},
      {"delays of a common divisor", {50, 100, 150}, 0, false, 50, {1, 2, 3},
       "50 ms a frame, pictures held 1 to 3 frames", false},
      {"one delay for all replaces theirs", {30, 70}, 40, false, 40, {1, 1}, "40 ms a frame", false},
      {"no wait", {0, 0}, 0, false, 0, {1, 1}, "no wait between frames", false},
      {"FLI's 1/70 s holds 100 ms exactly", {100}, 0, true, 100, {1}, "100 ms a frame (FLI speed 7)", false},
      {"FLI's nearest to 50 ms is 57", {50, 50}, 0, true, 57, {1, 1},
       "57 ms a frame (FLI speed 4), 50 ms asked", true},
      {"more frames than a flic holds", {1, 70000}, 0, false, 1, {},
       "its delays need 70001 frames of 1 ms (the greatest common divisor of its delays), more than the 65535 a flic "
       "holds",
       false},
      {"which one delay for all mends", {1, 70000}, 10, false, 10, {1, 1}, "10 ms a frame", false},
  };
  for (const TimingCase& c : cases) {
    const flicpack::PictureTiming t = flicpack::PlanPictureTiming(c.delays, c.one_delay, c.fli);
    EXPECT_EQ(t.plan.frame_ms, c.frame_ms) << c.what;
    EXPECT_EQ(t.plan.fits, !c.holds.empty()) << c.what;
    // A refused plan still has its frame time checked above, but there are no holds or summary to
    // compare, so the row ends here.
    if (c.holds.empty()) {
      EXPECT_EQ(t.refusal, c.text) << c.what;
      EXPECT_EQ(t.text, "") << c.what;
      continue;
    }
    EXPECT_EQ(t.plan.holds, c.holds) << c.what;
    EXPECT_EQ(t.text, c.text) << c.what;
    EXPECT_EQ(t.refusal, "") << c.what;
    EXPECT_EQ(!t.change.empty(), c.warns) << c.what << ": " << t.change;
    // With one delay for all, the result lists it once for each picture: {30, 70} with 40 must
    // come back as {40, 40}.
    if (c.one_delay) EXPECT_EQ(t.delays, std::vector<uint32_t>(c.delays.size(), c.one_delay)) << c.what;
    else EXPECT_EQ(t.delays, c.delays) << c.what;
  }
}

// Three pixels a row: RGB.
Bytes Row(std::initializer_list<uint32_t> colours) {
  Bytes rgb;
  // Splits 0xRRGGBB into its three bytes, so 0x102030 becomes 0x10, 0x20, 0x30.
  for (uint32_t c : colours) rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  return rgb;
}

TEST(ExactColours, MergesWhatTheScreenShowsAlikeAndCountsPastAPalette) {
  flicpack::ExactColours exact;
  // 0x102030 and 0x112233 differ only below the DAC's 6 bits.
  const Bytes rgb = Row({0x102030, 0x112233, 0xFFFFFF, 0x102030});
  // Dropping the low two bits turns both 0x102030 and 0x112233 into 4, 8, 12. With white that
  // leaves two distinct colours and one merged, and the fourth pixel repeats the first without
  // counting again.
  EXPECT_TRUE(exact.Add(rgb, 4, {0, 0, 4, 1}));
  EXPECT_EQ(exact.Distinct(), 2u);
  EXPECT_EQ(exact.Merged(), 1u);
  EXPECT_EQ(exact.MergeExample(), "#112233 into #102030");
  std::vector<uint8_t> indices;
  // Indices follow the order in which colours were first added: 0 for the merged pair, 1 for
  // white.
  exact.Map(rgb, 4, 1, {0, 0, 4, 1}, indices);
  EXPECT_EQ(indices, (std::vector<uint8_t>{0, 0, 1, 0}));

  Bytes many;
  // Red carries the low six bits of i and green the rest, both shifted above the two bits that the
  // DAC drops, so all 300 differ on the screen: i = 65 gives red 4, green 4. Blue is 0, so none
  // equals the two colours added before.
  for (uint32_t i = 0; i < 300; ++i) many.insert(many.end(), {uint8_t(i << 2), uint8_t(i >> 6 << 2), 0});
  // 2 + 300 colours exceed 256, so Add reports failure; the palette stops at 256 entries while the
  // count goes on.
  EXPECT_FALSE(exact.Add(many, 300, {0, 0, 300, 1}));
  EXPECT_EQ(exact.Palette().size(), 256u * 3);
  // Counted as the screen tells them apart, past the palette too.
  EXPECT_EQ(exact.Distinct(), 2u + 300);
}

TEST(ExactColours, TakesOnlyTheAreaThatChangedAndKeepsIndexZeroForTheKey) {
  flicpack::ExactColours exact;
  // Reserved before any picture is added, so index 0 is taken and the first opaque colour gets 1.
  exact.ReserveKey(0x000000);
  // A 2x2 picture: only its right column changed; its top right pixel is transparent.
  const Bytes rgb = Row({0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
  // One byte for each pixel in the order of `rgb`, 1 meaning transparent: here the green one.
  const Bytes transparent = {0, 1, 0, 0};
  EXPECT_TRUE(exact.Add(rgb, 2, {1, 0, 1, 2}, transparent));
  // Red and blue lay outside the area; the transparent green stands for no colour.
  EXPECT_EQ(exact.Palette().size(), 2u * 3);
  // The 9s are a filler that shows which entries Map writes: only the bottom right pixel lies in
  // its rectangle, so the other three must survive.
  std::vector<uint8_t> indices = {9, 9, 9, 9};
  exact.Map(rgb, 2, 2, {1, 1, 1, 1}, indices);
  EXPECT_EQ(indices, (std::vector<uint8_t>{9, 9, 9, 1}));
  // The key counts as a colour of the pictures once a transparent pixel used it.
  EXPECT_EQ(exact.Distinct(), 2u);
}

}  // namespace
