// Writes the animations whose exports the browser decodes, built with the project's flic
// writer, all at 50 ms a frame:
//   write_export_fixtures DIR
// palettes.flc (320 x 200, 8 bits, a palette of its own for every picture: more colours in
// all than one table holds), few-colours.flc (640 x 480, 8 bits, 40 colours on a plain
// background, each picture after the first changing small rectangles, as sprites do) and
// truecolour.flc (320 x 200, 24 bits), and sprite.flc (64 x 40, 8 bits: a block that
// walks over a background of index 5, green, which the exports make transparent; index 6,
// the same green, is the block's eye, which stays opaque). In each, two pictures in a row are the same, which the
// exports hold as one frame of twice the time.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"

namespace {

using namespace flicrun::encode;

constexpr uint16_t kSpeed = 50;  // ms a frame; the test counts in it
constexpr int kPictures = 6;
constexpr int kRepeated = 3;  // the same as the picture before it

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

int Shown(int picture) { return picture == kRepeated ? picture - 1 : picture; }

std::vector<uint8_t> Palettes() {
  PictureSequence s;
  s.width = 320, s.height = 200, s.depth = 8, s.speed = kSpeed;
  for (int p = 0; p < kPictures; ++p) {
    const int q = Shown(p);
    std::vector<uint8_t> px(320 * 200);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) px[size_t(y) * 320 + x] = uint8_t((x * 7 + y * 3) ^ (x / 16 + y / 8) * 37);
    for (int y = 80; y < 120; ++y)  // a bar that moves
      for (int x = 20 + q * 40; x < 44 + q * 40; ++x) px[size_t(y) * 320 + x] = 255;
    s.pictures.push_back(std::move(px));
    Palette palette{};
    for (int c = 0; c < 256; ++c) {
      palette[size_t(c) * 3] = uint8_t(c * 4 + q * 50);
      palette[size_t(c) * 3 + 1] = uint8_t(255 - c);
      palette[size_t(c) * 3 + 2] = uint8_t(c * 13 + q * 7);
    }
    s.palettes.push_back(palette);
  }
  return Write(AnimationFromPictures(s));
}

std::vector<uint8_t> FewColours() {
  PictureSequence s;
  s.width = 640, s.height = 480, s.depth = 8, s.speed = kSpeed;
  Palette palette{};
  for (int c = 1; c < 40; ++c) {
    palette[size_t(c) * 3] = uint8_t(c * 6);
    palette[size_t(c) * 3 + 1] = uint8_t(200 - c * 5);
    palette[size_t(c) * 3 + 2] = uint8_t(c * 3 + 60);
  }
  s.palettes.push_back(palette);
  for (int p = 0; p < kPictures; ++p) {
    const int q = Shown(p);
    std::vector<uint8_t> px(640 * 480, 0);  // colour 0, black, all around
    for (int y = 400; y < 440; ++y)  // still ground
      for (int x = 0; x < 640; ++x) px[size_t(y) * 640 + x] = uint8_t(1 + (x / 20 + y / 10) % 20);
    for (int y = 0; y < 10; ++y)  // a sprite that walks, and a far one that blinks
      for (int x = 0; x < 12; ++x) {
        px[size_t(380 + y) * 640 + 40 + q * 90 + x] = uint8_t(21 + (x + y) % 8);
        if (q % 2) px[size_t(30 + y) * 640 + 600 + x] = uint8_t(30 + x % 9);
      }
    s.pictures.push_back(std::move(px));
  }
  return Write(AnimationFromPictures(s));
}

std::vector<uint8_t> TrueColour() {
  PictureSequence s;
  s.width = 320, s.height = 200, s.depth = 24, s.speed = kSpeed;
  for (int p = 0; p < kPictures; ++p) {
    const int q = Shown(p);
    std::vector<uint8_t> px(320 * 200 * 3);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        uint8_t* d = &px[(size_t(y) * 320 + x) * 3];
        d[0] = uint8_t(x * 255 / 319), d[1] = uint8_t(y * 255 / 199), d[2] = uint8_t((x + y + q * 20) * 3);
        if (x >= 30 + q * 45 && x < 60 + q * 45 && y >= 70 && y < 110) d[0] = d[1] = d[2] = uint8_t(250 - q);
      }
    s.pictures.push_back(std::move(px));
  }
  return Write(AnimationFromPictures(s));
}

std::vector<uint8_t> Sprite() {
  PictureSequence s;
  s.width = 64, s.height = 40, s.depth = 8, s.speed = kSpeed;
  Palette palette{};
  for (int c = 0; c < 256; ++c) {
    palette[size_t(c) * 3] = uint8_t(c * 9);
    palette[size_t(c) * 3 + 1] = uint8_t(255 - c * 3);
    palette[size_t(c) * 3 + 2] = uint8_t(c * 40);
  }
  for (int c : {5, 6}) palette[size_t(c) * 3] = 0, palette[size_t(c) * 3 + 1] = 255, palette[size_t(c) * 3 + 2] = 0;
  s.palettes.push_back(palette);
  for (int p = 0; p < kPictures; ++p) {
    const int q = Shown(p);
    std::vector<uint8_t> px(64 * 40, 5);
    for (int y = 10; y < 26; ++y)
      for (int x = 0; x < 12; ++x) px[size_t(y) * 64 + 2 + q * 10 + x] = uint8_t(10 + (x + y) % 7);
    px[size_t(12) * 64 + 2 + q * 10 + 4] = 6;
    s.pictures.push_back(std::move(px));
  }
  return Write(AnimationFromPictures(s));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_export_fixtures DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = WriteFile(dir + "/palettes.flc", Palettes()) && WriteFile(dir + "/few-colours.flc", FewColours()) &&
            WriteFile(dir + "/truecolour.flc", TrueColour()) && WriteFile(dir + "/sprite.flc", Sprite());
  if (!ok) std::fprintf(stderr, "write_export_fixtures: cannot write into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
