// Pictures in pixels as a terminal gets them: the escape stream of the kitty and sixel
// painters is read back by a small terminal of the test's own (cursor moves, kitty images
// with their chunks, base64, zlib and placements, sixel pictures with their registers),
// and what that terminal shows is held against the screen scaled as it should be.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/term/term_kitty.h"
#include "platform/term/term_pixels.h"
#include "platform/term/term_sixel.h"

namespace flicrun {
namespace {

constexpr TermGrid kGrid{100, 40, 10, 20};  // 1000 x 800 pixels

std::string Base64Decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;
    bits = bits << 6 | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::map<std::string, std::string> Keys(const std::string& text) {
  std::map<std::string, std::string> keys;
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    std::string key = text.substr(at, comma - at);
    size_t eq = key.find('=');
    if (eq != std::string::npos) keys[key.substr(0, eq)] = key.substr(eq + 1);
    at = comma + 1;
  }
  return keys;
}

int Number(const std::map<std::string, std::string>& keys, const std::string& key, int otherwise = 0) {
  auto it = keys.find(key);
  return it == keys.end() ? otherwise : std::atoi(it->second.c_str());
}

// A terminal of kGrid's size that understands what the painters send.
class ModelTerminal {
 public:
  ModelTerminal() : pixels_(size_t(kGrid.cols * kGrid.cell_width) * kGrid.rows * kGrid.cell_height * 3, 0) {}

  void Take(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      ASSERT_EQ(bytes[i], '\x1b') << "text at " << i << ": " << bytes.substr(i, 20);
      const char kind = bytes[i + 1];
      if (kind == '[') {
        size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        ASSERT_LT(end, bytes.size());
        const std::string params = bytes.substr(i + 2, end - i - 2);
        if (bytes[end] == 'H') {
          row_ = std::atoi(params.c_str()) - 1;
          col_ = std::atoi(params.c_str() + params.find(';') + 1) - 1;
        } else if (bytes[end] == 'J' && params == "2") {
          std::fill(pixels_.begin(), pixels_.end(), 0);
        }
        i = end + 1;
      } else if (kind == '_' || kind == 'P') {
        size_t end = bytes.find("\x1b\\", i);
        ASSERT_NE(end, std::string::npos) << "unterminated string";
        const std::string body = bytes.substr(i + 2, end - i - 2);
        if (kind == '_') Kitty(body);
        else Sixel(body);
        i = end + 2;
      } else {
        FAIL() << "unknown escape " << int(kind);
      }
    }
  }

  // What the screen shows: the sixel pixels, under the kitty images in their order.
  std::vector<uint8_t> Shown() const {
    std::vector<uint8_t> out = pixels_;
    std::vector<const Image*> order;
    for (const auto& [id, image] : images_) order.push_back(&image);
    std::stable_sort(order.begin(), order.end(), [](const Image* a, const Image* b) {
      return a->z != b->z ? a->z < b->z : a->serial < b->serial;
    });
    const int width = Width();
    for (const Image* image : order)
      for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
          const int sx = image->x + x, sy = image->y + y;
          if (sx < 0 || sy < 0 || sx >= width || sy >= Height()) continue;
          std::copy_n(&image->rgb[(size_t(y) * image->width + size_t(x)) * 3], 3,
                      &out[(size_t(sy) * width + size_t(sx)) * 3]);
        }
    return out;
  }
  size_t Images() const { return images_.size(); }
  int MostRegister() const { return most_register_; }  // the highest sixel register painted with
  static int Width() { return kGrid.cols * kGrid.cell_width; }
  static int Height() { return kGrid.rows * kGrid.cell_height; }

 private:
  struct Image {
    int width = 0, height = 0, x = 0, y = 0, z = 0;
    uint64_t serial = 0;
    std::string rgb;
  };

  void Kitty(const std::string& body) {
    ASSERT_EQ(body[0], 'G');
    const size_t semicolon = body.find(';');
    auto keys = Keys(body.substr(1, semicolon == std::string::npos ? std::string::npos : semicolon - 1));
    const std::string payload = semicolon == std::string::npos ? "" : body.substr(semicolon + 1);
    EXPECT_EQ(Number(keys, "q"), 2) << "the terminal would answer: " << body.substr(0, 40);
    if (!loading_) {
      if (keys["a"] == "d") {
        if (keys["d"] == "I") images_.erase(Number(keys, "i"));
        if (keys["d"] == "A") images_.clear();
        return;
      }
      ASSERT_EQ(keys["a"], "T");
      ASSERT_EQ(keys["f"], "24");
      EXPECT_EQ(keys["C"], "1") << "the cursor must stay";
      load_keys_ = keys;
      data_.clear();
      loading_ = true;
    } else {
      EXPECT_EQ(keys.count("a"), 0u) << "keys in a later chunk";
    }
    data_ += payload;
    if (Number(keys, "m") == 1) return;
    loading_ = false;
    std::string raw = Base64Decode(data_);
    Image image;
    image.width = Number(load_keys_, "s");
    image.height = Number(load_keys_, "v");
    if (load_keys_["o"] == "z") {
      std::string inflated(size_t(image.width) * image.height * 3, '\0');
      uLongf length = uLongf(inflated.size());
      ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &length,
                           reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size())), Z_OK);
      inflated.resize(length);
      raw = inflated;
    }
    ASSERT_EQ(raw.size(), size_t(image.width) * image.height * 3);
    EXPECT_LT(Number(load_keys_, "X"), kGrid.cell_width);
    EXPECT_LT(Number(load_keys_, "Y"), kGrid.cell_height);
    image.x = col_ * kGrid.cell_width + Number(load_keys_, "X");
    image.y = row_ * kGrid.cell_height + Number(load_keys_, "Y");
    image.z = Number(load_keys_, "z");
    image.serial = ++serial_;
    image.rgb = raw;
    images_[Number(load_keys_, "i")] = image;
  }

  void Sixel(const std::string& body) {
    const size_t q = body.find('q');
    ASSERT_NE(q, std::string::npos);
    EXPECT_EQ(body.substr(0, q), "9;1;0") << "square pixels, unset ones left as they are";
    std::vector<uint32_t> registers(256, 0);
    int x = 0, band = 0, colour = 0;
    const int x0 = col_ * kGrid.cell_width, y0 = row_ * kGrid.cell_height;
    size_t i = q + 1;
    auto number = [&]() {
      int v = 0;
      while (i < body.size() && body[i] >= '0' && body[i] <= '9') v = v * 10 + (body[i++] - '0');
      return v;
    };
    auto paint = [&](char c, int count) {
      const int bits = c - 63;
      for (int n = 0; n < count; ++n, ++x)
        for (int r = 0; r < 6; ++r)
          if (bits & (1 << r)) {
            const int px = x0 + x, py = y0 + band * 6 + r;
            ASSERT_LT(px, Width());
            ASSERT_LT(py, Height() - kGrid.cell_height) << "a sixel on the last row scrolls";
            most_register_ = std::max(most_register_, colour);
            uint8_t* p = &pixels_[(size_t(py) * Width() + size_t(px)) * 3];
            p[0] = uint8_t(registers[size_t(colour)] >> 16);
            p[1] = uint8_t(registers[size_t(colour)] >> 8);
            p[2] = uint8_t(registers[size_t(colour)]);
          }
    };
    while (i < body.size()) {
      const char c = body[i];
      if (c == '"') {
        ++i;
        number(), ++i, number(), ++i, number(), ++i, number();
      } else if (c == '#') {
        ++i;
        colour = number();
        if (i < body.size() && body[i] == ';') {
          ++i;
          EXPECT_EQ(number(), 2) << "RGB";
          ++i;
          uint32_t r = uint32_t(number()) * 255 / 100;
          ++i;
          uint32_t g = uint32_t(number()) * 255 / 100;
          ++i;
          uint32_t b = uint32_t(number()) * 255 / 100;
          registers[size_t(colour)] = r << 16 | g << 8 | b;
        }
      } else if (c == '!') {
        ++i;
        int count = number();
        paint(body[i++], count);
      } else if (c == '$') {
        x = 0;
        ++i;
      } else if (c == '-') {
        x = 0;
        ++band;
        ++i;
      } else if (c >= 63 && c <= 126) {
        paint(c, 1);
        ++i;
      } else {
        FAIL() << "unexpected " << int(c) << " in a sixel picture";
      }
    }
  }

  std::vector<uint8_t> pixels_;
  std::map<int, Image> images_;
  int row_ = 0, col_ = 0;
  bool loading_ = false;
  std::map<std::string, std::string> load_keys_;
  std::string data_;
  uint64_t serial_ = 0;
  int most_register_ = -1;
};

// `picture` as it should be shown: at `scale` (4:3 for 320 x 200), nearest pixel, its
// corner at `left`, `top`; how many shown pixels differ from that by more than `tolerance`.
long Mismatches(const std::vector<uint8_t>& shown, const Picture& picture, int scale, int left, int top,
                int tolerance) {
  const int w = picture.width * scale;
  const int h = (picture.width == 320 && picture.height == 200 ? 240 : picture.height) * scale;
  long bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* want =
          &picture.rgb[(size_t(y * picture.height / h) * picture.width + size_t(x * picture.width / w)) * 3];
      const uint8_t* got = &shown[(size_t(top + y) * ModelTerminal::Width() + size_t(left + x)) * 3];
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(want[c]) - int(got[c])) > tolerance) {
          ++bad;
          break;
        }
    }
  return bad;
}

// An 8-bit looking picture: bars of a few colours and a marker.
Picture Bars(uint16_t width, uint16_t height, int shift) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgb.resize(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* q = &p.rgb[(size_t(y) * width + size_t(x)) * 3];
      const int bar = (x / 20 + y / 35 + shift) % 12;
      q[0] = uint8_t(40 + 16 * bar);
      q[1] = uint8_t(240 - 16 * bar);
      q[2] = uint8_t(bar * 20);
    }
  return p;
}

void Paint(Picture& p, int first_line, int lines, uint32_t rgb) {
  for (int y = first_line; y < first_line + lines; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint8_t* q = &p.rgb[(size_t(y) * p.width + size_t(x)) * 3];
      q[0] = uint8_t(rgb >> 16);
      q[1] = uint8_t(rgb >> 8);
      q[2] = uint8_t(rgb);
    }
}

TEST(FitPixels, LargestWholeMultipleCentred) {
  struct Case {
    uint16_t width, height;
    int area_w, area_h;
    bool on_cells;
    PixelLayout expected;
  };
  const Case cases[] = {
      // 320 x 200 at 4:3: three times 320 x 240 in 1000 x 800.
      {320, 200, 1000, 800, false, {960, 720, 20, 40}},
      // The same on a cell's corner (10 x 20 cells).
      {320, 200, 1000, 780, true, {960, 720, 20, 20}},
      // Other sizes keep square pixels.
      {640, 480, 1000, 800, false, {640, 480, 180, 160}},
      {640, 400, 1300, 900, false, {1280, 800, 10, 50}},
      // Too large for even one: the largest whole fraction.
      {1024, 768, 600, 500, false, {512, 384, 44, 58}},
      {320, 200, 0, 800, false, {}},
  };
  // No larger than the terminal shows, still centred in all of it: twice 320 x 240.
  EXPECT_EQ(FitPixels(320, 200, 1000, 800, 10, 20, false, 700, 700), (PixelLayout{640, 480, 180, 160}));
  for (const Case& c : cases) {
    PixelLayout got = FitPixels(c.width, c.height, c.area_w, c.area_h, 10, 20, c.on_cells);
    EXPECT_EQ(got, c.expected) << c.width << "x" << c.height << " in " << c.area_w << "x" << c.area_h << ": "
                               << got.width << "x" << got.height << " at " << got.left << "," << got.top;
  }
}

struct KittyCase {
  const char* name;
  KittyTransfer transfer;
};

class KittyStream : public ::testing::TestWithParam<KittyCase> {};

TEST_P(KittyStream, ShowsEveryFrameAndSendsOnlyWhatChanged) {
  KittyPainter painter(GetParam().transfer);
  ASSERT_EQ(painter.Transfer(), GetParam().transfer);
  ModelTerminal terminal;
  Picture picture = Bars(320, 200, 0);
  std::string out;
  painter.Draw(picture, kGrid, out);
  terminal.Take(out);
  // 960 x 720 centred in 1000 x 800.
  EXPECT_EQ(Mismatches(terminal.Shown(), picture, 3, 20, 40, 0), 0);
  const size_t whole = out.size();

  // Nothing changed: nothing sent.
  out.clear();
  painter.Draw(picture, kGrid, out);
  EXPECT_TRUE(out.empty());

  // A few lines: only their band, far less than the whole.
  Paint(picture, 101, 3, 0xFF00FF);
  out.clear();
  painter.Draw(picture, kGrid, out);
  terminal.Take(out);
  EXPECT_LT(out.size() * 10, whole) << out.size() << " of " << whole;
  EXPECT_EQ(Mismatches(terminal.Shown(), picture, 3, 20, 40, 0), 0);

  // Band after band, more than are kept: the whole picture again in between, and the
  // bands under it gone.
  for (int i = 0; i < 2 * KittyPainter::kMostBands + 3; ++i) {
    Paint(picture, (i * 7) % 190, 2 + i % 5, uint32_t(0x010203 * (i + 1)));
    out.clear();
    painter.Draw(picture, kGrid, out);
    terminal.Take(out);
    ASSERT_EQ(Mismatches(terminal.Shown(), picture, 3, 20, 40, 0), 0) << "frame " << i;
    EXPECT_LE(terminal.Images(), size_t(KittyPainter::kMostBands) + 1);
  }

  // Every line changed (a new palette): the whole picture.
  picture = Bars(320, 200, 5);
  out.clear();
  painter.Draw(picture, kGrid, out);
  terminal.Take(out);
  EXPECT_EQ(Mismatches(terminal.Shown(), picture, 3, 20, 40, 0), 0);

  // Removed at the end.
  out.clear();
  painter.Remove(out);
  terminal.Take(out);
  EXPECT_EQ(terminal.Images(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Transfers, KittyStream,
                         ::testing::Values(KittyCase{"raw", KittyTransfer::kRaw},
                                           KittyCase{"zlib", KittyTransfer::kZlib}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KittyStream, ZlibIsSmallerThanRaw) {
  KittyPainter raw(KittyTransfer::kRaw), packed(KittyTransfer::kZlib);
  const Picture picture = Bars(320, 200, 0);
  std::string a, b;
  raw.Draw(picture, kGrid, a);
  packed.Draw(picture, kGrid, b);
  EXPECT_LT(b.size() * 20, a.size()) << b.size() << " vs " << a.size();
}

TEST(SixelStream, EightBitColoursExactlyAndBandsOnCellRows) {
  SixelPainter painter;
  ModelTerminal terminal;
  Picture picture = Bars(320, 200, 0);
  std::string out;
  painter.Draw(picture, kGrid, out);
  terminal.Take(out);
  // The last row kept free: 1000 x 780, 960 x 720 at (20, 20) on the cells.
  // Registers are percentages: within 3 of each component.
  EXPECT_EQ(Mismatches(terminal.Shown(), picture, 3, 20, 20, 3), 0);
  const size_t whole = out.size();

  // Lines 101 to 103 are rows 363 to 374: the band starts on the cell row at 360.
  Paint(picture, 101, 3, 0xFF00FF);
  out.clear();
  painter.Draw(picture, kGrid, out);
  EXPECT_EQ(out.rfind("\x1b[20;3H", 0), 0u) << out.substr(0, 12);
  terminal.Take(out);
  EXPECT_LT(out.size() * 10, whole);
  EXPECT_EQ(Mismatches(terminal.Shown(), picture, 3, 20, 20, 3), 0);

  // New colours everywhere.
  picture = Bars(320, 200, 7);
  out.clear();
  painter.Draw(picture, kGrid, out);
  terminal.Take(out);
  EXPECT_EQ(Mismatches(terminal.Shown(), picture, 3, 20, 20, 3), 0);
}

// More colours than registers: the 6 x 7 x 6 cube (fewer levels with fewer registers),
// dithered, so that every area keeps its colour on average.
struct DitherCase {
  int registers;
  int worst;  // the largest error of an 8 x 8 block's mean allowed
};

class SixelDither : public ::testing::TestWithParam<DitherCase> {};

TEST_P(SixelDither, DirectColourThroughTheCube) {
  Picture picture;
  picture.width = 640;
  picture.height = 480;
  picture.rgb.resize(size_t(640) * 480 * 3);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      uint8_t* q = &picture.rgb[(size_t(y) * 640 + size_t(x)) * 3];
      q[0] = uint8_t(x * 255 / 639);
      q[1] = uint8_t(y * 255 / 479);
      q[2] = uint8_t((x + y) % 256);
    }
  SixelPainter painter(GetParam().registers);
  ModelTerminal terminal;
  std::string out;
  painter.Draw(picture, kGrid, out);
  terminal.Take(out);
  EXPECT_LT(terminal.MostRegister(), GetParam().registers);
  const std::vector<uint8_t> shown = terminal.Shown();
  // 640 x 480 at (180, 140) on the cells; each 8 x 8 block's mean within a few levels.
  const int left = 180, top = 140;
  int worst = 0;
  for (int by = 0; by < 480; by += 8)
    for (int bx = 0; bx < 632; bx += 8) {
      if ((bx + by) % 256 > 240) continue;  // the blue ramp wraps inside this block
      long want[3] = {}, got[3] = {};
      for (int y = by; y < by + 8; ++y)
        for (int x = bx; x < bx + 8; ++x)
          for (int c = 0; c < 3; ++c) {
            want[c] += picture.rgb[(size_t(y) * 640 + size_t(x)) * 3 + size_t(c)];
            got[c] += shown[(size_t(top + y) * ModelTerminal::Width() + size_t(left + x)) * 3 + size_t(c)];
          }
      for (int c = 0; c < 3; ++c) worst = std::max(worst, int(std::labs(want[c] - got[c]) / 64));
    }
  EXPECT_LE(worst, GetParam().worst);
}

INSTANTIATE_TEST_SUITE_P(Registers, SixelDither, ::testing::Values(DitherCase{256, 12}, DitherCase{16, 40}),
                         [](const auto& info) { return std::to_string(info.param.registers); });

// As many colours as registers, or fewer: each its own, exactly.
TEST(SixelStream, FewColoursExactWithFewRegisters) {
  SixelPainter painter(16);
  ModelTerminal terminal;
  const Picture picture = Bars(320, 200, 3);  // 12 colours
  std::string out;
  painter.Draw(picture, kGrid, out);
  terminal.Take(out);
  EXPECT_LT(terminal.MostRegister(), 16);
  EXPECT_EQ(Mismatches(terminal.Shown(), picture, 3, 20, 20, 3), 0);
}

}  // namespace
}  // namespace flicrun
