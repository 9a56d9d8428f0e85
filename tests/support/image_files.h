// GIF and PNG files built in memory with giflib's and libpng's writers, so that tests and
// the fuzz seeds state exactly what a file holds; and PNG files read back as pixels.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/pc_display.h"

namespace flicrun::testing {

struct GifImage {
  uint16_t left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> indices;        // width x height, rows top first (unless interlaced)
  std::vector<uint8_t> local_palette;  // 3 bytes a colour; empty: the global one
  bool interlace = false;              // rows stored in the interlaced order
  int disposal = 0;                    // 0 to 7
  int transparent = -1;                // index, or -1
  int delay_cs = 10;
  bool control = true;                 // write a graphics control block
};

struct GifLayout {
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> global_palette;  // 3 bytes a colour; may be empty
  std::vector<GifImage> images;
  bool loop = true;
};

std::vector<uint8_t> WriteGif(const GifLayout& layout);

// A GIF of `count` one-pixel images scattered over a width x height screen, in three
// colours over black, each shown for 20 ms: the shape of an optimised GIF at its extreme.
// Written byte by byte, as giflib would take long over so many images.
std::vector<uint8_t> OnePixelImagesGif(uint32_t count, uint16_t width, uint16_t height);

// A PNG of 8-bit RGB (3 bytes a pixel), RGBA (4), grey (1) or palette (1, with `palette`).
struct PngLayout {
  uint32_t width = 0, height = 0;
  int channels = 3;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette;  // 3 bytes a colour: a palette PNG
};
std::vector<uint8_t> WritePng(const PngLayout& layout);

// A PNG file read back as 8-bit RGB, whatever its colour type, as the tests check what
// flicpack exported; an empty picture when there is no such file or libpng cannot read it.
Picture ReadPngFile(const std::filesystem::path& path);

// An animated PNG of 8-bit RGBA frames.
struct ApngFrame {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  std::vector<uint8_t> rgba;  // width x height x 4 bytes
  uint8_t dispose = 0;        // 0 none, 1 clear to transparent, 2 previous
  uint8_t blend = 0;          // 0 source, 1 over
  uint16_t delay_num = 1, delay_den = 10;
  bool without_data = false;  // the frame control alone, no image data after it
};
struct ApngLayout {
  uint32_t width = 0, height = 0;
  std::vector<ApngFrame> frames;
  std::vector<uint8_t> cover;  // RGBA: a default image that is no frame; empty: none
  uint32_t plays = 0;          // 0 for ever
  int64_t announced = -1;      // the animation control's number of frames; -1: as many as there are
};
std::vector<uint8_t> WriteApng(const ApngLayout& layout);

}  // namespace flicrun::testing

namespace flicrun::testing {

// Small GIFs and PNGs that between them take every path of flicpack's image readers: each
// disposal, transparency, interlace, local and missing colour tables, every PNG colour
// type, an APNG of each dispose and blend op. The encode fuzz target starts from them.
struct ImageSeed {
  std::string name;
  std::vector<uint8_t> bytes;
};
std::vector<ImageSeed> ImageSeeds();

}  // namespace flicrun::testing
