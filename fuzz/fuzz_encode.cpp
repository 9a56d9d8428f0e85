// flicpack's image readers on arbitrary bytes: a GIF composited picture by picture, an APNG
// likewise, a PNG decoded over a background, a PNG read as a palette, a JPEG or BMP (with
// the warning it may give). Each must end with a picture of the size it states or with a
// Failure, never read or write outside its buffers, and allocate no more than its limits
// allow whatever the file declares.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "read/apng_reader.h"
#include "read/gif_reader.h"
#include "read/png_reader.h"
#include "read/still_reader.h"
#include "services/files.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "encode fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  flicpack::ReadLimits limits;
  limits.max_pixels = 1 << 20;
  limits.max_pictures = 256;
  // What a reader of animations hands over: whole pictures within the limits, with a
  // changed rectangle inside them, every byte defined.
  uint32_t pictures = 0;
  unsigned sum = 0;
  auto check = [&](const flicpack::InputPicture& p) {
    if (p.rgb.size() != size_t(p.width) * p.height * 3 || p.width == 0 || p.height == 0)
      Fail("picture of the wrong size");
    if (uint64_t(p.width) * p.height > limits.max_pixels) Fail("picture past the limit");
    if (++pictures > limits.max_pictures) Fail("more pictures than the limit");
    if (p.partial && (p.changed_x + p.changed_width > p.width || p.changed_y + p.changed_height > p.height))
      Fail("changed rectangle outside the picture");
    if (!p.indices.empty() && (p.indices.size() != size_t(p.width) * p.height || p.palette.size() != 768))
      Fail("indices of the wrong size");
    for (uint8_t v : p.rgb) sum += v;
    for (uint8_t v : p.indices) sum += v;
    return true;
  };
  try {
    if (flicpack::ProbeApng(bytes)) {
      flicpack::ReadApng(bytes, "input", 0x123456, limits, check);
    } else if (flicpack::LooksLikeJpeg(bytes) || flicpack::LooksLikeBmp(bytes)) {
      std::string damage;
      flicpack::PngPicture p = flicpack::ReadStill(bytes, "input", 0x123456, limits, &damage);
      sum += unsigned(damage.size());
      if (p.rgb.size() != size_t(p.width) * p.height * 3) Fail("JPEG or BMP picture of the wrong size");
    } else if (flicpack::LooksLikePng(bytes)) {
      flicpack::PngPicture p = flicpack::ReadPng(bytes, "input", 0x123456, limits);
      if (p.rgb.size() != size_t(p.width) * p.height * 3) Fail("PNG picture of the wrong size");
      flicpack::Colours palette = flicpack::ReadPngPalette(bytes, "input", limits);
      if (palette.empty() || palette.size() > 768 || palette.size() % 3) Fail("PNG palette of the wrong size");
    } else {
      flicpack::ReadGif(bytes, "input", 0x123456, limits, check);
    }
  } catch (const flicpack::Failure&) {
  }
  if (sum == 1) std::fprintf(stderr, " ");
  return 0;
}
