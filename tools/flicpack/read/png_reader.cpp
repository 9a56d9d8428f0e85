/*
 * Decodes PNG bytes held in memory through libpng, blends RGBA pixels over a background colour,
 * takes a palette from a PNG and lists the picture files of a folder. DecodePngRgba, ReadPng and
 * ReadPngPalette each put the bytes in a ReadState and pass it to Decode, which leaves the pixels
 * there. A libpng error jumps back into Decode, which frees libpng's structures and throws
 * Failure.
 */
#include "read/png_reader.h"

#include <dirent.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstring>

#include "services/files.h"

namespace flicpack {

bool LooksLikePng(std::span<const uint8_t> b) {
  return b.size() >= 8 && png_sig_cmp(b.data(), 0, 8) == 0;
}

namespace {

// Owned by Decode's caller, so the jump out of libpng neither skips the destructors of these
// buffers nor loses the message.
struct ReadState {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
  std::string error;
  std::vector<uint8_t> rgba;
  std::vector<png_bytep> rows;
};

// libpng requires that this does not return: the message is copied first, then control goes back
// to the setjmp in Decode.
void OnError(png_structp png, png_const_charp message) {
  static_cast<ReadState*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep out, png_size_t size) {
  auto* s = static_cast<ReadState*>(png_get_io_ptr(png));
  // pos never passes the size, so the subtraction cannot wrap: with 10 bytes and pos 8, a request
  // for 4 fails as 2 < 4.
  if (s->bytes.size() - s->pos < size) png_error(png, "the file ends early");
  std::memcpy(out, s->bytes.data() + s->pos, size);
  s->pos += size;
}

// Decodes the whole picture as 8-bit RGBA, or only its palette (`palette` given): the
// header is read and the size checked before the picture is allocated.
void Decode(ReadState& s, const std::string& name, const ReadLimits& limits, uint32_t& width,
            uint32_t& height, Colours* palette) {
  if (!LooksLikePng(s.bytes)) throw Failure(name + ": not a PNG file");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
  if (!png) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    throw Failure(name + ": damaged PNG (" + (s.error.empty() ? "out of memory" : s.error) + ")");
  }
  png_set_read_fn(png, &s, ReadData);
  png_set_user_limits(png, 65535, 65535);
  // Ancillary chunks (text, profiles) are bounded too: a few megabytes at most.
  png_set_chunk_malloc_max(png, 8 << 20);
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  // Without a PLTE chunk this falls through to a full decode, and the palette left empty tells
  // ReadPngPalette to use the pixels.
  if (palette) {
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count) && count > 0) {
      for (int i = 0; i < std::min(count, 256); ++i) {
        palette->push_back(colours[i].red);
        palette->push_back(colours[i].green);
        palette->push_back(colours[i].blue);
      }
      png_destroy_read_struct(&png, &info, nullptr);
      return;
    }
  }
  if (uint64_t(width) * height > limits.max_pixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw Failure(name + ": its picture of " + std::to_string(width) + "x" + std::to_string(height) +
                  " pixels is " + limits.too_large);
  }
  // Together these bring every colour type to 8-bit RGBA: palettes and tRNS expanded, 16 bits
  // scaled to 8, grey spread to RGB, and alpha 255 added where there is none.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row layout");
  s.rgba.resize(size_t(width) * height * 4);
  s.rows.resize(height);
  // The row pointers point into rgba, which must not be resized until the image is read.
  for (uint32_t y = 0; y < height; ++y) s.rows[y] = s.rgba.data() + size_t(y) * width * 4;
  png_read_image(png, s.rows.data());
  // Reads on to the end chunk, so a file cut off after its pixels fails too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

}  // namespace

void DecodePngRgba(std::span<const uint8_t> bytes, const std::string& name, const ReadLimits& limits,
                   uint32_t& width, uint32_t& height, std::vector<uint8_t>& rgba) {
  ReadState s;
  s.bytes = bytes;
  Decode(s, name, limits, width, height, nullptr);
  // Swapped only after success: a failed decode leaves the caller's pixels as they were.
  rgba.swap(s.rgba);
}

PngPicture OverBackground(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, uint32_t background) {
  PngPicture p;
  p.width = uint16_t(width);
  p.height = uint16_t(height);
  p.rgb.resize(size_t(width) * height * 3);
  const uint32_t bg[3] = {(background >> 16) & 255, (background >> 8) & 255, background & 255};
  const uint8_t* src = rgba.data();
  uint8_t* dst = p.rgb.data();
  for (size_t i = 0, n = size_t(width) * height; i < n; ++i, src += 4, dst += 3) {
    uint32_t a = src[3];
    // Adding 127 rounds to the nearest: 100 over 200 at alpha 128 is (12800 + 25400 + 127) / 255 =
    // 150.
    for (int c = 0; c < 3; ++c) dst[c] = uint8_t((src[c] * a + bg[c] * (255 - a) + 127) / 255);
    if (a == 0) {
      if (p.transparent.empty()) p.transparent.resize(n);
      p.transparent[i] = 1;
    }
  }
  return p;
}

PngPicture ReadPng(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
                   const ReadLimits& limits) {
  ReadState s;
  s.bytes = bytes;
  uint32_t width = 0, height = 0;
  Decode(s, name, limits, width, height, nullptr);
  return OverBackground(s.rgba, width, height, background);
}

Colours ReadPngPalette(std::span<const uint8_t> bytes, const std::string& name,
                       const ReadLimits& limits) {
  ReadState s;
  s.bytes = bytes;
  uint32_t width = 0, height = 0;
  Colours palette;
  Decode(s, name, limits, width, height, &palette);
  if (!palette.empty()) return palette;
  size_t n = std::min<size_t>(size_t(width) * height, 256);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) palette.push_back(s.rgba[i * 4 + c]);
  return palette;
}

// Walks both names at once, digit runs as numbers and other characters as unsigned bytes.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(uint8_t(a[i])) && std::isdigit(uint8_t(b[j]))) {
      size_t i0 = i, j0 = j;
      while (i0 < a.size() && a[i0] == '0') ++i0;
      while (j0 < b.size() && b[j0] == '0') ++j0;
      size_t i1 = i0, j1 = j0;
      while (i1 < a.size() && std::isdigit(uint8_t(a[i1]))) ++i1;
      while (j1 < b.size() && std::isdigit(uint8_t(b[j1]))) ++j1;
      // With leading zeros skipped, the longer run is the larger number ("2" before "10"); runs of
      // equal length compare as text, so no number can overflow.
      if (i1 - i0 != j1 - j0) return i1 - i0 < j1 - j0;
      int c = a.compare(i0, i1 - i0, b, j0, j1 - j0);
      if (c != 0) return c < 0;
      i = i1, j = j1;
      continue;
    }
    if (a[i] != b[j]) return uint8_t(a[i]) < uint8_t(b[j]);
    ++i, ++j;
  }
  // One name has run out: "a" comes before "a1". What remains is compared, not the whole sizes,
  // since skipped zeros can set i and j apart.
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  // "a01" comes before "a1", and identical names give false, as std::sort needs.
  return a < b;  // equal but for leading zeros: any fixed order
}

std::vector<std::string> PngFilesIn(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) throw Failure(folder + ": " + std::strerror(errno));
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n.size() < 5 || n[0] == '.') continue;
    std::string ext = n.substr(n.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // The last four characters of "a.jpeg" lack the dot, so it is checked apart.
    if (ext == ".png" || ext == ".jpg" || ext == ".bmp" || (n.size() > 5 && ext == "jpeg" && n[n.size() - 5] == '.'))
      names.push_back(n);
  }
  closedir(dir);
  std::sort(names.begin(), names.end(), NaturalLess);
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  for (std::string& n : names) n = prefix + n;
  return names;
}

}  // namespace flicpack
