/*
 * Draws and encodes a looping 320x200 animation, and adds the subcommand that writes it to a file.
 * The plasma and the title are drawn once as colour indices; each frame copies that background,
 * draws three balls over it and gets a palette of its own, so the plasma moves by its palette
 * alone. The drawing code and PaletteAt share one layout of colour numbers and must change
 * together. Every motion makes whole turns in kFrames frames, so the last frame leads back into
 * the first.
 */
#include "commands/demo.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <memory>

#include "commands/commands.h"
#include "common/command_support.h"
#include "flic/chunks.h"
#include "services/files.h"

namespace flicpack {
namespace {

namespace enc = flicrun::encode;

constexpr int kWidth = 320, kHeight = 200;
constexpr int kFrames = 96;   // one loop: 96 x 40 ms, a little under 4 seconds
constexpr int kDelayMs = 40;
// Twice kFrames, so a turn of two colours a frame is back at its start after one loop; 64 + 192 =
// 256 also ends the palette exactly.
constexpr int kCycle = 192;   // colours 64..255 carry the plasma and rotate
constexpr int kPlasmaBase = 64;
constexpr int kBallBase = 16;  // colours 16..63: the shaded balls
constexpr int kBallShades = 48;
constexpr double kTau = 6.283185307179586;

// The title's letters, 5x7, one row a byte (bit 4 is the leftmost pixel).
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
};

uint8_t Clamp(double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); }

// A smooth loop of colours through the whole cycle.
void PlasmaColour(int i, uint8_t* rgb) {
  double a = kTau * i / kCycle;
  rgb[0] = Clamp(80 + 70 * std::sin(a));
  rgb[1] = Clamp(50 + 45 * std::sin(a + kTau / 3));
  rgb[2] = Clamp(130 + 110 * std::sin(a + 2 * kTau / 3));
}

enc::Palette PaletteAt(int t) {
  enc::Palette p{};
  // 0: black outline, 1: the title, pulsing between white and pale gold.
  double pulse = 0.5 + 0.5 * std::cos(kTau * 2 * t / kFrames);
  // Colour 1 goes from (255, 255, 255) at frame 0 to (255, 210, 120) at frame 24 and is white
  // again at frame 48. Colour 0 stays black because the palette starts zeroed.
  p[3] = 255;
  p[4] = Clamp(210 + 45 * pulse);
  p[5] = Clamp(120 + 135 * pulse);
  for (int s = 0; s < kBallShades; ++s) {  // dark red to bright gold
    double l = double(s) / (kBallShades - 1);
    uint8_t* c = &p[(kBallBase + s) * 3];
    c[0] = Clamp(60 + 195 * l);
    c[1] = Clamp(10 + 210 * l * l);
    c[2] = Clamp(20 + 120 * l * l * l);
  }
  // Frame 95 is shifted by 190 colours and a frame 96 would be by 192, which is 0 again, so the
  // loop closes without a jump.
  for (int i = 0; i < kCycle; ++i) PlasmaColour((i + 2 * t) % kCycle, &p[(kPlasmaBase + i) * 3]);
  return p;
}

std::vector<uint8_t> Plasma() {
  std::vector<uint8_t> px(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      double v = std::sin(x / 23.0) + std::sin(y / 17.0) + std::sin((x + y) / 31.0) +
                 std::sin(std::hypot(x - 160.0, y - 100.0) / 13.0);
      // Four sines keep v within -4 to 4: v = 0 gives 96, so colour 160, while v = 4 would give
      // 192, one past the cycle, which the clamp takes back to 191.
      int i = int((v + 4) / 8 * kCycle);
      px[y * kWidth + x] = uint8_t(kPlasmaBase + std::clamp(i, 0, kCycle - 1));
    }
  return px;
}

void DrawTitle(std::vector<uint8_t>& px) {
  const char* title = "FLICRUN";
  constexpr int kScale = 5, kAdvance = 6 * kScale;
  int width = 7 * kAdvance - kScale;
  int left = (kWidth - width) / 2, top = (kHeight - 7 * kScale) / 2;
  auto lit = [&](int gx, int gy) {  // is the title pixel at picture (gx, gy) set?
    int lx = gx - left, ly = gy - top;
    // Negative offsets have to be refused before the divisions: -1 / 30 is 0 in C++, so a pixel
    // left of the title would count as part of its first letter.
    if (lx < 0 || ly < 0 || ly >= 7 * kScale || lx >= 7 * kAdvance) return false;
    int letter = lx / kAdvance, col = (lx % kAdvance) / kScale;
    if (col >= 5) return false;
    for (const Glyph& g : kFont)
      if (g.c == title[letter]) return (g.rows[ly / kScale] >> (4 - col) & 1) != 0;
    return false;
  };
  for (int y = top - 2; y < top + 7 * kScale + 2; ++y)
    for (int x = left - 2; x < left + width + 2; ++x) {
      if (lit(x, y)) {
        px[y * kWidth + x] = 1;
        continue;
      }
      // An unlit pixel turns black when a lit one is at most 2 pixels away in x and y, which is
      // why the outer loops reach 2 pixels past the title. Setting both counters to 3 ends both
      // inner loops.
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          if (lit(x + dx, y + dy)) {
            px[y * kWidth + x] = 0;
            dy = dx = 3;
          }
    }
}

void DrawBall(std::vector<uint8_t>& px, double cx, double cy, double r) {
  for (int y = int(cy - r) - 1; y <= int(cy + r) + 1; ++y)
    for (int x = int(cx - r) - 1; x <= int(cx + r) + 1; ++x) {
      if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
      double nx = (x - cx) / r, ny = (y - cy) / r, d = nx * nx + ny * ny;
      if (d > 1) continue;
      double nz = std::sqrt(1 - d);
      // Compares the sphere's normal with a light up, left and in front of the picture. The middle
      // of a ball has light 0.70, which gives shade 29 and colour 45; parts turned away from the
      // light get colour 16.
      double light = std::max(0.0, -0.45 * nx - 0.55 * ny + 0.70 * nz);
      int shade = int(std::pow(light, 1.4) * (kBallShades - 1) + 0.5);
      px[y * kWidth + x] = uint8_t(kBallBase + std::clamp(shade, 0, kBallShades - 1));
    }
}

}  // namespace

std::vector<uint8_t> DemoAnimation() {
  enc::PictureSequence seq;
  seq.width = kWidth;
  seq.height = kHeight;
  seq.depth = 8;
  seq.speed = kDelayMs;
  std::vector<uint8_t> background = Plasma();
  DrawTitle(background);
  for (int t = 0; t < kFrames; ++t) {
    std::vector<uint8_t> px = background;
    double phase = kTau * t / kFrames;
    for (int b = 0; b < 3; ++b) {
      double cx = 160 + 130 * std::cos(phase + b * kTau / 3 + 0.5);
      // The 3 * b taken off here matches the 3 * b added to the radius, so each ball reaches down
      // to y = 170 at its lowest.
      double cy = 175 - 21 - 3 * b - 120 * std::fabs(std::sin(2 * phase + b));  // two bounces a loop
      DrawBall(px, cx, cy, 16 + 3 * b);
    }
    seq.pictures.push_back(std::move(px));
    seq.palettes.push_back(PaletteAt(t));
  }
  return enc::Write(enc::AnimationFromPictures(seq));
}

namespace {

int DoDemo(const std::string& output) {
  RefuseMisnamedOutput(output, {"flc"}, "an FLC");
  std::vector<uint8_t> demo = DemoAnimation();
  OutputFile out(output);
  out.Write(demo);
  out.Commit();
  return 0;
}

}  // namespace

void AddDemoCommand(Cli& cli) {
  // The option writes through a reference to this string during parsing and the action reads it
  // afterwards, so the action shares its ownership.
  auto output = std::make_shared<std::string>();
  CLI::App* sub = cli.Add("demo", "Write the built-in demo animation (an FLC, 320x200)",
                          "flicpack demo -o demo.flc && flicpack play demo.flc",
                          [output] { return DoDemo(*output); });
  sub->add_option("-o,--output", *output, std::string("The animation file to write") + kOutputHelp)->required()->type_name("FILE");
}

}  // namespace flicpack
