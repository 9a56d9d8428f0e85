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

}  // namespace

PngPicture ReadStill(std::span<const uint8_t> bytes, const std::string& name, uint32_t background,
                     const ReadLimits& limits) {
  const char* kind = LooksLikeJpeg(bytes) ? "JPEG" : "BMP";
  if (bytes.size() > size_t(INT32_MAX)) throw Failure(name + ": larger than flicpack takes");
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels))
    throw Failure(name + ": damaged " + kind + " (" + Reason() + ")");
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || uint64_t(w) * uint64_t(h) > limits.max_pixels)
    throw Failure(name + ": its picture of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is " +
                  limits.too_large);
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
    for (int c = 0; c < 3; ++c) dst[c] = uint8_t((src[c] * a + bg[c] * (255 - a) + 127) / 255);
  }
  return p;
}

}  // namespace flicpack
