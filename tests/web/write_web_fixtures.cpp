// Writes the animations the page tests play, built with the project's flic writer:
//   write_web_fixtures DIR
// vga.flc (320 x 200, 8 bits), vesa8.flc (640 x 480, 8 bits), hicolour.flc (320 x 200,
// 16 bits), truecolour.flc (320 x 200, 24 bits), bars.flc (320 x 200 at 40 ms a frame,
// for the keys), slow.flc (the same at 1000 ms), damaged.flc (its second frame's magic
// word broken) and unshowable.flc (an 8-bit picture wider than every screen).
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "flic/raw_chunks.h"

namespace {

using namespace flicrun::encode;

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

// Pictures whose every pixel depends on its place and the picture's number, so that a
// pixel drawn in the wrong place or from the wrong picture shows.
std::vector<uint8_t> Picture(uint16_t width, uint16_t height, uint16_t depth, int index) {
  const uint32_t row = RowBytes(width, depth);
  std::vector<uint8_t> pixels(size_t(row) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < row; ++x) {
      uint32_t v = x * 7 + y * 13 + uint32_t(index) * 29 + (x / 16) * (y / 16);
      pixels[size_t(y) * row + x] = uint8_t(v ^ (y >> 2));
    }
  }
  return pixels;
}

Palette Colours(int shift) {
  Palette p{};
  for (int i = 0; i < 256; ++i) {
    p[size_t(i * 3)] = uint8_t(i);
    p[size_t(i * 3 + 1)] = uint8_t(255 - i + shift);
    p[size_t(i * 3 + 2)] = uint8_t(i * 5 + shift);
  }
  return p;
}

std::vector<uint8_t> Sequence(uint16_t width, uint16_t height, uint16_t depth, uint16_t speed,
                              int pictures) {
  PictureSequence s;
  s.width = width;
  s.height = height;
  s.depth = depth;
  s.speed = speed;
  for (int i = 0; i < pictures; ++i) {
    s.pictures.push_back(Picture(width, height, depth, i));
    if (depth == 8) s.palettes.push_back(Colours(i * 3));
  }
  return Write(AnimationFromPictures(s));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_web_fixtures DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = WriteFile(dir + "/vga.flc", Sequence(320, 200, 8, 40, 3));
  ok = WriteFile(dir + "/vesa8.flc", Sequence(640, 480, 8, 40, 3)) && ok;
  ok = WriteFile(dir + "/hicolour.flc", Sequence(320, 200, 16, 40, 3)) && ok;
  ok = WriteFile(dir + "/truecolour.flc", Sequence(320, 200, 24, 40, 3)) && ok;
  ok = WriteFile(dir + "/bars.flc", Sequence(320, 200, 8, 40, 8)) && ok;
  ok = WriteFile(dir + "/slow.flc", Sequence(320, 200, 8, 1000, 5)) && ok;

  PictureSequence s;
  s.width = 320;
  s.height = 200;
  s.speed = 10;
  for (int i = 0; i < 3; ++i) s.pictures.push_back(Picture(320, 200, 8, i));
  s.palettes.push_back(Colours(0));
  Animation damaged = AnimationFromPictures(s);
  damaged.frames[1].magic = 0x1234;
  ok = WriteFile(dir + "/damaged.flc", Write(damaged)) && ok;

  Animation wide;
  wide.width = 2000;
  wide.height = 100;
  wide.frames.resize(2);
  ok = WriteFile(dir + "/unshowable.flc", Write(wide)) && ok;
  return ok ? 0 : 1;
}
