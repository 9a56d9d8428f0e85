/*
 * Encodes a picture as PNG in memory with libpng, and writes it to a file if asked. EncodePng
 * chooses the form of the rows: palette indices where IndexColours can make them, else RGBA if a
 * colour is to be transparent, else the picture's own RGB bytes. EncodeRows then runs libpng under
 * a setjmp, so that its errors leave here as a Failure.
 */
#include "write/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "services/files.h"
#include "emulated/pictures.h"

namespace flicpack {

using flicrun::Picture;

namespace {

// libpng requires that this does not return. The message goes into the string EncodeRows handed
// over, and the jump lands at its setjmp.
void OnPngError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}
void AppendPng(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}
void FlushPng(png_structp) {}

// The rows are borrowed, from the picture or from a buffer in EncodePng, and must stay alive until
// EncodeRows returns.
struct PngRows {
  uint16_t width, height;
  bool indexed;
  int transparent_entry = -1;  // indexed: the entry of alpha 0
  bool alpha = false;          // not indexed: RGBA rows
  int colours;  // of `colour`, when indexed
  png_color colour[256];
  const uint8_t* rows;
  size_t row_bytes;
};

void WriteRows(png_structp png, png_infop info, const PngRows& r) {
  png_set_compression_level(png, 2);
  if (r.indexed) {
    // The smallest depth that holds every index: 5 colours need 4 bits, so a row of 10 pixels
    // packs into 5 bytes before compression.
    const int depth = r.colours <= 2 ? 1 : r.colours <= 4 ? 2 : r.colours <= 16 ? 4 : 8;
    png_set_IHDR(png, info, r.width, r.height, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, r.colour, r.colours);
    if (r.transparent_entry >= 0) {
      // Entries past those listed are opaque: only as many as the transparent one's.
      png_byte alpha[256];
      // With entry 2 transparent the alphas are 255, 255, 0, and three are written.
      for (int i = 0; i <= r.transparent_entry; ++i) alpha[i] = i == r.transparent_entry ? 0 : 255;
      png_set_tRNS(png, info, alpha, r.transparent_entry + 1, nullptr);
    }
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    // The rows hold one index per byte at any depth; libpng packs them to the depth declared
    // above.
    if (depth < 8) png_set_packing(png);
  } else {
    png_set_IHDR(png, info, r.width, r.height, 8, r.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Sub stores each byte as its difference from the pixel to the left, which suits colour
    // values; palette indices have no such nearness, hence no filter above.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
  }
  for (uint16_t y = 0; y < r.height; ++y)
    png_write_row(png, const_cast<png_bytep>(r.rows + size_t(y) * r.row_bytes));
  png_write_end(png, info);
}

// libpng through its low-level calls, for the compression settings: exports are many
// frames, so a fast deflate level matters more than the last few per cent of size.
void EncodeRows(std::vector<uint8_t>& out, const PngRows& rows) {
  // Everything with a destructor exists before the setjmp, which a libpng error returns to.
  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  if (!png) throw Failure("PNG encoding failed: out of memory");
  png_infop info = png_create_info_struct(png);
  // This branch is taken when the info struct could not be made, and again when any later libpng
  // call fails and jumps back.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    throw Failure("PNG encoding failed: " + (error.empty() ? std::string("out of memory") : error));
  }
  png_set_write_fn(png, &out, AppendPng, FlushPng);
  WriteRows(png, info, rows);
  png_destroy_write_struct(&png, &info);
}

}  // namespace

std::vector<uint8_t> EncodePng(const Picture& p, std::optional<uint32_t> transparent) {
  std::vector<uint8_t> indices, palette, rgba, out;
  if (p.width == 0 || p.height == 0) throw Failure("PNG encoding failed: an empty picture");
  // Starts as plain RGB rows read straight from the picture; the branches below change only what
  // differs.
  PngRows rows{p.width, p.height, false, -1, false, 0, {}, p.rgb.data(), size_t(p.width) * 3};
  if (IndexColours(p, indices, palette)) {
    rows.indexed = true;
    rows.colours = int(palette.size() / 3);
    for (int c = 0; c < rows.colours; ++c) {
      rows.colour[c] = png_color{palette[c * 3], palette[c * 3 + 1], palette[c * 3 + 2]};
      // If no entry has this colour, transparent_entry stays -1 and the file gets no transparency
      // chunk.
      if (transparent && PixelAt(&palette[c * 3]) == *transparent) rows.transparent_entry = c;
    }
    rows.rows = indices.data();
    rows.row_bytes = p.width;
  } else if (transparent) {
    rows.alpha = true;
    rgba.resize(size_t(p.width) * p.height * 4);
    for (size_t i = 0, n = size_t(p.width) * p.height; i < n; ++i) {
      std::memcpy(&rgba[i * 4], &p.rgb[i * 3], 3);
      // Only an exact match becomes transparent; there are no values between 0 and 255.
      rgba[i * 4 + 3] = PixelAt(&p.rgb[i * 3]) == *transparent ? 0 : 255;
    }
    rows.rows = rgba.data();
    rows.row_bytes = size_t(p.width) * 4;
  }
  EncodeRows(out, rows);
  return out;
}

void WritePng(const std::string& path, const Picture& picture, std::optional<uint32_t> transparent) {
  // Encoding comes first, so a picture that fails to encode opens no file.
  std::vector<uint8_t> png = EncodePng(picture, transparent);
  AtomicFile file(path);
  file.SkipSync();
  file.Write(png);
  file.Commit();
}

}  // namespace flicpack
