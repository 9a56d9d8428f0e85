// The quantizer's choices as encode and the GIF writer rely on them: colours that fit are
// kept exactly, the palette holds no more entries than asked for (one fewer where the key
// is reserved), a fixed palette is kept as given, transparent pixels spend no entry, a
// repeated picture weighs as the picture does, and dithering is off unless asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "palette/quantize.h"
#include "services/files.h"

namespace {

using flicpack::Colours;
using flicpack::Quantizer;

struct Picture {
  std::vector<uint8_t> rgb;
  uint16_t width = 0, height = 1;
};

// One pixel of each colour, in a row.
Picture Row(const Colours& colours) {
  return Picture{colours, uint16_t(colours.size() / 3), 1};
}

// `n` colours that differ at 6 bits a component (so that the screen tells them apart),
// spread over the colour cube, in a fixed order.
Colours Distinct(size_t n, uint32_t seed = 1) {
  std::mt19937 random(seed);
  std::set<uint32_t> seen;
  Colours out;
  while (out.size() < n * 3) {
    const uint32_t v = random() & 0xFCFCFC;
    if (!seen.insert(v).second) continue;
    out.insert(out.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  return out;
}

std::set<uint32_t> Set(const Colours& colours) {
  std::set<uint32_t> s;
  for (size_t i = 0; i + 2 < colours.size(); i += 3)
    s.insert(uint32_t(colours[i]) << 16 | uint32_t(colours[i + 1]) << 8 | colours[i + 2]);
  return s;
}

// The picture as its indices show it through the palette.
Colours Through(const Colours& palette, const std::vector<uint8_t>& indices) {
  Colours out;
  for (uint8_t i : indices) {
    EXPECT_LT(size_t(i) * 3, palette.size());
    if (size_t(i) * 3 >= palette.size()) return out;
    out.insert(out.end(), &palette[size_t(i) * 3], &palette[size_t(i) * 3] + 3);
  }
  return out;
}

// A component as the 6-bit screen shows it, widened back to 8 bits.
uint8_t At6(uint8_t v) { return uint8_t((v >> 2) << 2 | (v >> 6)); }
Colours At6(Colours colours) {
  for (uint8_t& v : colours) v = At6(v);
  return colours;
}

TEST(Quantizer, ColoursThatFitAreKeptExactly) {
  struct Case {
    const char* name;
    size_t colours;
    int max_colours;
    int ignored_bits;
  };
  const Case cases[] = {
      {"two colours", 2, 256, 0},        {"sixteen in sixteen", 16, 16, 0},
      {"a full palette", 256, 256, 0},   {"255 where one entry is kept back", 255, 255, 0},
      {"at the screen's 6 bits", 200, 256, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture p = Row(Distinct(c.colours));
    Quantizer q(c.max_colours, c.ignored_bits);
    q.Add(p.rgb, p.width, p.height);
    // At the screen's bits, as the screen shows them.
    const Colours want = c.ignored_bits ? At6(p.rgb) : p.rgb;
    const Colours palette = q.Palette();
    EXPECT_EQ(Set(palette), Set(want));
    EXPECT_EQ(palette.size(), c.colours * 3);
    // Dithered too where the entries are the colours themselves. (At the screen's bits
    // the low bits dropped are an error that dithering carries on to the next pixels, which
    // may then take a neighbouring entry: encode takes colours that fit as they are.)
    for (bool dither : {false, true}) {
      if (dither && c.ignored_bits) continue;
      std::vector<uint8_t> indices;
      q.Map(p.rgb, p.width, p.height, dither, indices);
      EXPECT_EQ(Through(palette, indices), want) << (dither ? "dithered" : "not dithered");
    }
  }
  // One picture on its own, as the GIF writer quantizes a region of many colours.
  const Picture p = Row(Distinct(100, 7));
  std::vector<uint8_t> indices;
  Colours palette;
  flicpack::QuantizePicture(p.rgb, p.width, p.height, false, indices, palette);
  EXPECT_EQ(Through(palette, indices), p.rgb);
}

TEST(Quantizer, ColoursAlikeAtTheScreensSixBitsShareAnEntry) {
  // Four colours that differ only in the low two bits the screen drops, and one other.
  const Picture p = Row({0x40, 0x80, 0xC0, 0x41, 0x82, 0xC3, 0x43, 0x81, 0xC1, 0x42, 0x83, 0xC2, 0x10, 0x20, 0x30});
  Quantizer q(256, 2);
  q.Add(p.rgb, p.width, p.height);
  const Colours palette = q.Palette();
  ASSERT_EQ(palette.size(), 2u * 3);
  std::vector<uint8_t> indices;
  q.Map(p.rgb, p.width, p.height, false, indices);
  const Colours shown = Through(palette, indices);
  // Each pixel gets the entry the screen shows as its own colour.
  for (size_t i = 0; i < p.rgb.size(); ++i) EXPECT_EQ(At6(shown[i]), At6(p.rgb[i])) << "byte " << i;
  EXPECT_EQ(indices[0], indices[1]);
  EXPECT_EQ(indices[0], indices[3]);
  EXPECT_NE(indices[0], indices[4]);
}

TEST(Quantizer, ThePaletteHoldsNoMoreColoursThanAskedFor) {
  // 4096 colours, more than any palette holds.
  const Picture p = Row(Distinct(4096, 3));
  struct Case {
    const char* name;
    int max_colours;
    int later;  // SetMaxColours before Palette(), 0: none
    int ignored_bits;
    size_t entries;
  };
  const Case cases[] = {
      {"a full palette", 256, 0, 0, 256},
      {"sixteen", 16, 0, 0, 16},
      {"fewer than two are two", 1, 0, 0, 2},
      {"more than 256 are 256", 1000, 0, 0, 256},
      {"one entry kept back for the key once it is needed", 256, 255, 0, 255},
      {"so at the screen's bits", 256, 255, 2, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Quantizer q(c.max_colours, c.ignored_bits);
    q.Add(p.rgb, p.width, p.height);
    if (c.later) q.SetMaxColours(c.later);
    const Colours palette = q.Palette();
    EXPECT_EQ(palette.size(), c.entries * 3);
    std::vector<uint8_t> indices;
    q.Map(p.rgb, p.width, p.height, false, indices);
    ASSERT_EQ(indices.size(), size_t(p.width));
    EXPECT_LT(*std::max_element(indices.begin(), indices.end()), c.entries);
  }
}

TEST(Quantizer, AFixedPaletteIsKeptAsGivenAndEachPixelGetsItsNearestEntry) {
  // In an order no quantizer would choose, and fewer colours than the picture has.
  const Colours fixed = {255, 255, 255, 0, 0, 0, 200, 0, 0, 0, 0, 200};
  const Picture p = Row({250, 250, 250, 10, 5, 0, 190, 20, 10, 30, 0, 180, 0, 0, 0, 255, 255, 255});
  for (int ignored_bits : {0, 2}) {
    SCOPED_TRACE(ignored_bits);
    Quantizer q(int(fixed.size() / 3), ignored_bits);
    q.Fix(fixed);
    q.Add(p.rgb, p.width, p.height);
    EXPECT_EQ(q.Palette(), fixed);
    std::vector<uint8_t> indices;
    q.Map(p.rgb, p.width, p.height, false, indices);
    EXPECT_EQ(indices, (std::vector<uint8_t>{0, 1, 2, 3, 1, 0}));
  }
}

TEST(Quantizer, TransparentPixelsSpendNoEntry) {
  // Two colours shown and a third only where the picture is transparent: a palette of two
  // holds the two exactly (as the screen shows them).
  const Picture p = Row({200, 0, 0, 0, 0, 200, 0, 200, 0, 0, 200, 0});
  const std::vector<uint8_t> skip = {0, 0, 1, 1};
  Quantizer q(2, 2);
  q.Add(p.rgb, p.width, p.height, skip);
  EXPECT_EQ(Set(q.Palette()), Set(At6({200, 0, 0, 0, 0, 200})));
  // Counted, the third takes an entry of its own.
  Quantizer counted(3, 2);
  counted.Add(p.rgb, p.width, p.height);
  EXPECT_EQ(counted.Palette().size(), 3u * 3);
}

TEST(Quantizer, ARepeatedPictureWeighsAsThePictureAddedAgain) {
  // Reds and blues at one pixel a colour, eight entries: the picture repeated three times
  // draws entries its way, as adding it three times does.
  Colours reds, blues;
  for (int i = 0; i < 64; ++i) {
    reds.insert(reds.end(), {uint8_t(64 + i * 3), uint8_t(i), 0});
    blues.insert(blues.end(), {0, uint8_t(i), uint8_t(64 + i * 3)});
  }
  const Picture red = Row(reds), blue = Row(blues);
  for (int ignored_bits : {0, 2}) {
    SCOPED_TRACE(ignored_bits);
    auto palette = [&](bool repeat, int times) {
      Quantizer q(8, ignored_bits);
      q.Add(red.rgb, red.width, red.height);
      q.Add(blue.rgb, blue.width, blue.height);
      for (int t = 0; t < times; ++t) repeat ? q.Repeat() : q.Add(blue.rgb, blue.width, blue.height);
      return q.Palette();
    };
    auto bluish = [](const Colours& c) {
      size_t n = 0;
      for (size_t i = 0; i < c.size(); i += 3) n += c[i + 2] > c[i];
      return n;
    };
    const Colours repeated = palette(true, 3);
    EXPECT_EQ(repeated, palette(false, 3));
    EXPECT_GT(bluish(repeated), bluish(palette(false, 0)));
  }
  Quantizer q;
  EXPECT_THROW(q.Repeat(), flicpack::Failure);
}

TEST(Quantizer, DitheringIsOffUnlessAskedFor) {
  // Grey halfway between the palette's black and white: the nearest entry everywhere
  // without dithering; with it, a mix of both whose average is the grey.
  const uint16_t w = 16, h = 16;
  const std::vector<uint8_t> grey(size_t(w) * h * 3, 128);
  for (int ignored_bits : {0, 2}) {
    SCOPED_TRACE(ignored_bits);
    Quantizer q(2, ignored_bits);
    q.Fix({0, 0, 0, 255, 255, 255});
    q.Add(grey, w, h);
    std::vector<uint8_t> plain, dithered;
    q.Map(grey, w, h, false, plain);
    EXPECT_EQ(std::set<uint8_t>(plain.begin(), plain.end()).size(), 1u);
    q.Map(grey, w, h, true, dithered);
    const size_t white = size_t(std::count(dithered.begin(), dithered.end(), 1));
    EXPECT_GT(white, dithered.size() * 2 / 5);
    EXPECT_LT(white, dithered.size() * 3 / 5);
  }
}

}  // namespace
