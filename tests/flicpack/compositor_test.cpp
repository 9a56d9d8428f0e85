// The compositor that GIF and APNG frames go through: dispose and blend ops, the
// background, frames reaching past the canvas, and the rectangle each picture changed, on
// canvases of a few pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read/compositor.h"

namespace {

using flicpack::Blend;
using flicpack::Compositor;
using flicpack::Dispose;
using flicpack::FrameRect;

constexpr uint32_t kBackground = 0x102030;

// Pixels as letters: r, g, b, y opaque colours; '_' alpha 0 (of a colour that must not
// show); 'h' red at alpha 128.
std::vector<uint8_t> Rgba(const std::string& letters) {
  std::vector<uint8_t> out;
  for (char c : letters) {
    switch (c) {
      case 'r': out.insert(out.end(), {255, 0, 0, 255}); break;
      case 'g': out.insert(out.end(), {0, 255, 0, 255}); break;
      case 'b': out.insert(out.end(), {0, 0, 255, 255}); break;
      case 'y': out.insert(out.end(), {255, 255, 0, 255}); break;
      case '_': out.insert(out.end(), {200, 100, 50, 0}); break;
      case 'h': out.insert(out.end(), {255, 0, 0, 128}); break;
      default: ADD_FAILURE() << "no pixel '" << c << "'";
    }
  }
  return out;
}

// A screen pixel as a letter: '.' the background where the canvas is transparent, '#' the
// background colour shown by a pixel not marked transparent, '?' any other colour.
char Letter(const uint8_t* rgb, bool transparent) {
  const uint32_t v = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
  if (transparent) return v == kBackground ? '.' : '!';
  switch (v) {
    case 0xFF0000: return 'r';
    case 0x00FF00: return 'g';
    case 0x0000FF: return 'b';
    case 0xFFFF00: return 'y';
    case kBackground: return '#';
    default: return '?';
  }
}

struct Frame {
  FrameRect rect;
  std::string pixels;  // rect.width x rect.height letters
  Blend blend = Blend::kOver;
  Dispose dispose = Dispose::kNone;
};

struct Shown {
  std::string screen;   // letters, row by row
  std::string changed;  // "whole" (the first), "none", or "x,y wxh"
  bool disposed = false;
};

std::vector<Shown> Composite(uint32_t width, uint32_t height, const std::vector<Frame>& frames) {
  Compositor c(width, height, kBackground);
  std::vector<Shown> out;
  for (const Frame& f : frames) {
    Shown s;
    s.disposed = c.Begin(f.rect, f.blend, f.dispose);
    const std::vector<uint8_t> rgba = Rgba(f.pixels);
    const size_t row = size_t(f.rect.width) * 4;
    // Bottom row first: rows come in any order.
    for (uint32_t y = f.rect.height; y-- > 0;)
      c.Row(y, std::span(rgba).subspan(y * row, row));
    flicpack::InputPicture p;
    c.Show(p);
    EXPECT_EQ(p.width, width);
    EXPECT_EQ(p.height, height);
    EXPECT_EQ(p.rgb.size(), size_t(width) * height * 3);
    EXPECT_EQ(p.transparent.size(), size_t(width) * height);
    for (size_t i = 0; i < size_t(width) * height; ++i) s.screen += Letter(&p.rgb[i * 3], p.transparent[i] != 0);
    if (!p.partial)
      s.changed = "whole";
    else if (flicpack::Unchanged(p))
      s.changed = "none";
    else
      s.changed = std::to_string(p.changed_x) + "," + std::to_string(p.changed_y) + " " +
                  std::to_string(p.changed_width) + "x" + std::to_string(p.changed_height);
    out.push_back(s);
  }
  return out;
}

TEST(Compositor, DisposeAndBlendOps) {
  const Frame red{{0, 0, 3, 2}, "rrrrrr"};
  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::vector<std::string> screens;  // of the 3x2 canvas, row by row
    std::vector<std::string> changed;
  };
  const std::vector<Case> cases = {
      {"nothing laid yet shows the background, transparent",
       {{{1, 0, 1, 1}, "g"}},
       {".g...."},
       {"whole"}},
      {"none leaves the frame for the next",
       {red, {{1, 0, 1, 1}, "g"}, {{2, 1, 1, 1}, "b"}},
       {"rrrrrr", "rgrrrr", "rgrrrb"},
       {"whole", "1,0 1x1", "2,1 1x1"}},
      {"background clears the frame's rectangle to transparent",
       {red, {{0, 0, 2, 1}, "gg", Blend::kOver, Dispose::kBackground}, {{2, 1, 1, 1}, "b"}},
       {"rrrrrr", "ggrrrr", "..rrrb"},
       {"whole", "0,0 2x1", "0,0 3x2"}},
      {"previous puts back what was under the frame",
       {red, {{1, 0, 2, 2}, "gbbg", Blend::kOver, Dispose::kPrevious}, {{0, 1, 1, 1}, "y"}},
       {"rrrrrr", "rgbrbg", "rrryrr"},
       {"whole", "1,0 2x2", "0,0 3x2"}},
      {"previous on the first frame goes back to the empty canvas",
       {{{0, 0, 2, 1}, "gg", Blend::kOver, Dispose::kPrevious}, {{2, 1, 1, 1}, "b"}},
       {"gg....", ".....b"},
       {"whole", "0,0 3x2"}},
      {"previous after previous: each puts back what was under it",
       {red, {{0, 0, 1, 1}, "g", Blend::kOver, Dispose::kPrevious}, {{1, 0, 1, 1}, "b", Blend::kOver, Dispose::kPrevious},
        {{2, 0, 1, 1}, "y"}},
       {"rrrrrr", "grrrrr", "rbrrrr", "rryrrr"},
       {"whole", "0,0 1x1", "0,0 2x1", "1,0 2x1"}},
      {"previous after background puts back the cleared pixels",
       {red, {{0, 0, 1, 1}, "g", Blend::kOver, Dispose::kBackground}, {{0, 0, 2, 1}, "__", Blend::kOver, Dispose::kPrevious},
        {{2, 1, 1, 1}, "b"}},
       {"rrrrrr", "grrrrr", ".rrrrr", ".rrrrb"},
       {"whole", "0,0 1x1", "0,0 2x1", "0,0 3x2"}},
      {"over: alpha 0 leaves the canvas, opaque replaces it",
       {red, {{0, 0, 3, 1}, "g_b"}},
       {"rrrrrr", "grbrrr"},
       {"whole", "0,0 3x1"}},
      {"source: alpha 0 replaces the canvas too, leaving a hole",
       {red, {{0, 0, 3, 1}, "g_b", Blend::kSource}},
       {"rrrrrr", "g.brrr"},
       {"whole", "0,0 3x1"}},
      {"over onto nothing: alpha 0 leaves it transparent",
       {{{0, 0, 3, 2}, "_g____"}},
       {".g...."},
       {"whole"}},
      {"a frame reaching past the canvas is clipped, and so is its disposal",
       {red, {{2, 1, 2, 2}, "gggg", Blend::kOver, Dispose::kBackground}, {{0, 0, 1, 1}, "b"}},
       {"rrrrrr", "rrrrrg", "brrrr."},
       {"whole", "2,1 1x1", "0,0 3x2"}},
      {"a frame wholly outside paints nothing and changes nothing",
       {red, {{3, 0, 2, 2}, "gggg", Blend::kOver, Dispose::kBackground}, {{0, 5, 1, 1}, "g", Blend::kOver, Dispose::kPrevious},
        {{3, 1, 1, 1}, "g", Blend::kSource, Dispose::kPrevious}, {{1, 1, 1, 1}, "b"}},
       {"rrrrrr", "rrrrrr", "rrrrrr", "rrrrrr", "rrrrbr"},
       {"whole", "none", "none", "none", "1,1 1x1"}},
      {"a frame of no pixels changes nothing",
       {red, {{1, 1, 0, 0}, "", Blend::kSource, Dispose::kBackground}, {{0, 0, 1, 1}, "g"}},
       {"rrrrrr", "rrrrrr", "grrrrr"},
       {"whole", "none", "0,0 1x1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Shown> got = Composite(3, 2, c.frames);
    ASSERT_EQ(got.size(), c.screens.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].screen, c.screens[i]) << "frame " << i;
      EXPECT_EQ(got[i].changed, c.changed[i]) << "frame " << i;
    }
  }
}

TEST(Compositor, BeginSaysWhetherTheDisposalChangedTheCanvas) {
  // A GIF's indices stop standing for its screen where a disposal changed pixels.
  const std::vector<Shown> got = Composite(
      2, 1,
      {{{0, 0, 2, 1}, "rr", Blend::kOver, Dispose::kNone}, {{0, 0, 1, 1}, "g", Blend::kOver, Dispose::kBackground},
       {{1, 0, 1, 1}, "b", Blend::kOver, Dispose::kPrevious}, {{5, 0, 1, 1}, "g", Blend::kOver, Dispose::kBackground},
       {{0, 0, 1, 1}, "y"}});
  std::vector<bool> disposed;
  for (const Shown& s : got) disposed.push_back(s.disposed);
  EXPECT_EQ(disposed, (std::vector<bool>{false, false, true, true, false}));
}

TEST(Compositor, PartialAlphaIsBlendedOnTheCanvasAndShownOverTheBackground) {
  auto screen = [](const std::vector<Frame>& frames) {
    Compositor c(1, 1, kBackground);
    flicpack::InputPicture p;
    for (const Frame& f : frames) {
      c.Begin(f.rect, f.blend, f.dispose);
      const std::vector<uint8_t> rgba = Rgba(f.pixels);
      c.Row(0, rgba);
      c.Show(p);
    }
    return std::vector<uint8_t>{p.rgb[0], p.rgb[1], p.rgb[2], p.transparent[0]};
  };
  const FrameRect one{0, 0, 1, 1};
  // Half red over blue: half of each. Over nothing: half red over the background, opaque
  // enough to count as a pixel.
  EXPECT_EQ(screen({{one, "b"}, {one, "h"}}), (std::vector<uint8_t>{128, 0, 127, 0}));
  EXPECT_EQ(screen({{one, "h"}}), (std::vector<uint8_t>{0x88, 0x10, 0x18, 0}));
  // Blended twice on the canvas, then once over the background: the canvas keeps its
  // colour as it is, not as it was shown.
  EXPECT_EQ(screen({{one, "h"}, {one, "h"}}), (std::vector<uint8_t>{0xC4, 0x08, 0x0C, 0}));
  // Source keeps the frame's alpha as it is, over whatever was there.
  EXPECT_EQ(screen({{one, "b"}, {one, "h", Blend::kSource}}), (std::vector<uint8_t>{0x88, 0x10, 0x18, 0}));
}

TEST(Compositor, RowsShorterThanTheFrameOrPastItPaintOnlyWhatTheyHold) {
  Compositor c(3, 1, kBackground);
  c.Begin({0, 0, 3, 1}, Blend::kSource, Dispose::kNone);
  c.Row(0, Rgba("gg"));    // one pixel short
  c.Row(1, Rgba("bbb"));   // no such row
  c.Row(7, Rgba("bbb"));
  flicpack::InputPicture p;
  c.Show(p);
  std::string screen;
  for (size_t i = 0; i < 3; ++i) screen += Letter(&p.rgb[i * 3], p.transparent[i] != 0);
  EXPECT_EQ(screen, "gg.");
}

}  // namespace
