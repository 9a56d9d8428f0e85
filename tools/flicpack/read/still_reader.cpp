/*
 * Turns JPEG or BMP bytes into a PngPicture through stb_image. ReadStill takes the size from the
 * header, checks it against the limits, decodes to RGBA, blends that over the background and, for
 * a JPEG, turns the result by its Exif orientation. The orientation is read from the original
 * bytes because stb_image doesn't apply it. Failures from the decoder are reported with the text
 * Reason() makes of its last error.
 */
#include "read/still_reader.h"

#include <cstring>
#include <memory>

#include "services/files.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
// Only the two formats read here are compiled in: less code for hostile files to reach.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// The largest side that fits the 16-bit width and height of PngPicture.
#define STBI_MAX_DIMENSIONS 65535
#define STBI_ASSERT(x) ((void)0)
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace flicpack {

bool LooksLikeJpeg(std::span<const uint8_t> b) {
  return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool LooksLikeBmp(std::span<const uint8_t> b) {
  // "BM", then a header size that one of the BMP versions has.
  if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return false;
  // The little-endian size field follows the 14-byte file header, hence the 18-byte minimum above;
  // 28 00 00 00 gives 40.
  uint32_t header = uint32_t(b[14]) | uint32_t(b[15]) << 8 | uint32_t(b[16]) << 16 | uint32_t(b[17]) << 24;
  return header == 12 || header == 40 || header == 52 || header == 56 || header == 108 || header == 124;
}

namespace {

// stb_image's reason for the last failure, in words a user can read.
std::string Reason() {
  const char* reason = stbi_failure_reason();
  if (!reason) return "it cannot be read";
  std::string r = reason;
  if (r == "bad huffman code" || r == "expected marker" || r == "outofdata" || r == "no SOI" || r == "no SOF")
    return "the file ends early or its data is damaged";
  if (r == "outofmem") return "out of memory";
  return r;
}

// The orientation a JPEG's Exif block gives (1 to 8, as cameras write it), or 1.
int ExifOrientation(std::span<const uint8_t> b) {
  // Segments start after the two-byte start marker. A segment's length counts its own two bytes
  // but not the marker: at pos 2 with length 16, the payload is 14 bytes from 6 and the next
  // segment is at 20.
  size_t pos = 2;
  while (pos + 4 <= b.size() && b[pos] == 0xFF) {
    const uint8_t marker = b[pos + 1];
    if (marker == 0xD9 || marker == 0xDA) break;  // the end, or the image data
    const size_t length = size_t(b[pos + 2]) << 8 | b[pos + 3];
    if (length < 2 || length > b.size() - pos - 2) break;
    std::span<const uint8_t> seg = b.subspan(pos + 4, length - 2);
    // Six signature bytes plus the eight-byte TIFF header make 14, so the byte order mark and the
    // directory offset can be read.
    if (marker == 0xE1 && seg.size() >= 14 && std::memcmp(seg.data(), "Exif\0\0", 6) == 0) {
      std::span<const uint8_t> tiff = seg.subspan(6);
      const bool little = tiff[0] == 'I' && tiff[1] == 'I';
      if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
      // Offsets come from the file, so a read past the end gives 0, which ends up as no entries or
      // orientation 1.
      auto word = [&](size_t at) -> uint32_t {
        if (at + 2 > tiff.size()) return 0;
        return little ? uint32_t(tiff[at] | tiff[at + 1] << 8) : uint32_t(tiff[at] << 8 | tiff[at + 1]);
      };
      auto dword = [&](size_t at) -> uint32_t {
        if (at + 4 > tiff.size()) return 0;
        return little ? word(at) | word(at + 2) << 16 : word(at) << 16 | word(at + 2);
      };
      const size_t ifd = dword(4);
      const uint32_t entries = word(ifd);
      // Entries are 12 bytes each after a two-byte count; with the directory at 8, the first is at
      // 10 and needs 22 bytes of data.
      for (uint32_t e = 0; e < entries && ifd + 2 + (e + 1) * 12 <= tiff.size(); ++e) {
        const size_t at = ifd + 2 + e * 12;
        if (word(at) == 0x0112) {
          // A 16-bit value sits in the first two bytes of the entry's value field, in either byte
          // order.
          const uint32_t v = word(at + 8);
          return v >= 1 && v <= 8 ? int(v) : 1;
        }
      }
      return 1;
    }
    pos += 2 + length;
  }
  return 1;
}

// The picture turned as its orientation says, so that it stands as browsers show it.
void Orient(PngPicture& p, int orientation) {
  if (orientation <= 1) return;
  const uint32_t w = p.width, h = p.height;
  // Orientations 5 to 8 exchange rows and columns, so a 3x2 picture comes out 2x3.
  const bool swap = orientation >= 5;
  const uint32_t ow = swap ? h : w, oh = swap ? w : h;
  std::vector<uint8_t> out(p.rgb.size());
  for (uint32_t y = 0; y < oh; ++y)
    for (uint32_t x = 0; x < ow; ++x) {
      // The stored pixel shown at (x, y).
      uint32_t sx = x, sy = y;
      // Each case maps a shown pixel back to its stored one, so every output pixel is filled once.
      // With 6 and a stored 3x2 picture, shown (0, 0) takes stored (0, 1), the bottom left corner.
      switch (orientation) {
        case 2: sx = w - 1 - x; break;                       // mirrored
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;       // upside down
        case 4: sy = h - 1 - y; break;                       // mirrored upside down
        case 5: sx = y, sy = x; break;                       // mirrored, turned
        case 6: sx = y, sy = h - 1 - x; break;               // turned a quarter right
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;       // mirrored, turned
        case 8: sx = w - 1 - y, sy = x; break;               // turned a quarter left
      }
      std::memcpy(&out[(size_t(y) * ow + x) * 3], &p.rgb[(size_t(sy) * w + sx) * 3], 3);
    }
  p.rgb.swap(out);
  p.width = uint16_t(ow);
  p.height = uint16_t(oh);
}

}  // namespace

PngPicture ReadStill(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
                     const ReadLimits& limits) {
  const char* kind = LooksLikeJpeg(bytes) ? "JPEG" : "BMP";
  // stb_image takes the length as an int.
  if (bytes.size() > size_t(INT32_MAX)) throw Failure(name + ": larger than flicpack takes");
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels))
    throw Failure(name + ": damaged " + kind + " (" + Reason() + ")");
  // The product is formed in 64 bits so that it can't wrap below the limit.
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || uint64_t(w) * uint64_t(h) > limits.max_pixels)
    throw Failure(name + ": its picture of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is " +
                  limits.too_large);
  // Asking for four channels gives RGBA whatever the file holds, and the unique_ptr frees the
  // pixels even if the resize below throws.
  std::unique_ptr<uint8_t, void (*)(void*)> rgba(
      stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4), stbi_image_free);
  if (!rgba) throw Failure(name + ": damaged " + kind + " (" + Reason() + ")");
  PngPicture p;
  p.width = uint16_t(w);
  p.height = uint16_t(h);
  p.rgb.resize(size_t(w) * size_t(h) * 3);
  const uint32_t bg[3] = {(background >> 16) & 255, (background >> 8) & 255, background & 255};
  const uint8_t* src = rgba.get();
  uint8_t* dst = p.rgb.data();
  for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i, src += 4, dst += 3) {
    uint32_t a = src[3];
    // The 127 rounds to nearest: 200 at alpha 128 over 0 gives 25727 / 255 = 100. Alpha 255 keeps
    // the source exactly and 0 gives the background.
    for (int c = 0; c < 3; ++c) dst[c] = uint8_t((src[c] * a + bg[c] * (255 - a) + 127) / 255);
  }
  if (LooksLikeJpeg(bytes)) Orient(p, ExifOrientation(bytes));
  return p;
}

}  // namespace flicpack
