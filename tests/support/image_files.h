// GIF, PNG and JPEG files built in memory with giflib's, libpng's and libjpeg's writers,
// and BMP files byte by byte, so that tests and the fuzz seeds state exactly what a file
// holds; and PNG files read back as pixels.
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

// A JPEG of 8-bit grey (1 byte a pixel), RGB (3) or CMYK (4, stored as Adobe's programs
// store it: inverted, so that the bytes C, M, Y, K = R, G, B, 255 show R, G, B).
struct JpegLayout {
  uint32_t width = 0, height = 0;
  int channels = 3;
  std::vector<uint8_t> pixels;
  int quality = 90;
  bool progressive = false;
  bool arithmetic = false;    // arithmetic coding instead of Huffman tables
  unsigned restart_rows = 0;  // a restart marker every so many MCU rows
  std::vector<uint8_t> exif;  // an APP1 block's content after "Exif\0\0"; empty: none
};
std::vector<uint8_t> WriteJpeg(const JpegLayout& layout);

// A BMP as stored: `rows` are the pixel data as they follow the headers (padded to 4 bytes,
// bottom row first unless the height is negative); the colour table and masks as given.
struct BmpLayout {
  int32_t width = 0, height = 0;
  uint16_t bits = 24;
  uint32_t header = 40;             // the info header's size: 12, 40, 52, 56, 108 or 124
  uint32_t compression = 0;         // 0 plain, 3 colour masks, 6 masks with alpha
  std::vector<uint8_t> palette;     // 3 bytes a colour, R G B
  std::array<uint32_t, 4> masks{};  // R, G, B, A, written where the header keeps them
  std::vector<uint8_t> rows;
  int64_t data_offset = -1;         // what the file header says; -1: where the rows begin
};
std::vector<uint8_t> WriteBmp(const BmpLayout& layout);
// Rows of `bits` a pixel from one value a pixel (an index, or the pixel's 16 or 32 bits;
// B, G, R for 24), top row first, each padded, and stored bottom row first.
std::vector<uint8_t> BmpRows(uint32_t width, uint32_t height, uint16_t bits, const std::vector<uint32_t>& values);

}  // namespace flicrun::testing

namespace flicrun::testing {

// Small GIFs, PNGs, JPEGs and BMPs that between them take every path of flicpack's image
// readers: each disposal, transparency, interlace, local and missing colour tables, every
// PNG colour type, an APNG of each dispose and blend op, baseline, progressive, grey, CMYK,
// arithmetic and turned JPEGs, BMPs of every depth and header. The encode fuzz target
// starts from them.
struct ImageSeed {
  std::string name;
  std::vector<uint8_t> bytes;
};
std::vector<ImageSeed> ImageSeeds();

}  // namespace flicrun::testing
