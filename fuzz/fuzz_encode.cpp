// flicpack's image readers on arbitrary bytes: a GIF composited picture by picture, a PNG
// decoded over a background, a PNG read as a palette. Each must end with a picture of the
// size it states or with a Failure, never read or write outside its buffers, and allocate
// no more than its limits allow whatever the file declares.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "read/gif_reader.h"
#include "read/png_reader.h"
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
  try {
    if (flicpack::LooksLikePng(bytes)) {
      flicpack::PngPicture p = flicpack::ReadPng(bytes, "input", 0x123456, limits);
      if (p.rgb.size() != size_t(p.width) * p.height * 3) Fail("PNG picture of the wrong size");
      flicpack::Colours palette = flicpack::ReadPngPalette(bytes, "input", limits);
      if (palette.empty() || palette.size() > 768 || palette.size() % 3) Fail("PNG palette of the wrong size");
    } else {
      uint32_t pictures = 0;
      unsigned sum = 0;
      flicpack::ReadGif(bytes, "input", 0x123456, limits, [&](const flicpack::InputPicture& p) {
        if (p.rgb.size() != size_t(p.width) * p.height * 3 || p.width == 0 || p.height == 0)
          Fail("GIF picture of the wrong size");
        if (uint64_t(p.width) * p.height > limits.max_pixels) Fail("GIF picture past the limit");
        if (++pictures > limits.max_pictures) Fail("more GIF pictures than the limit");
        for (uint8_t v : p.rgb) sum += v;  // every byte handed over is defined
        return true;
      });
      if (sum == 1) std::fprintf(stderr, " ");
    }
  } catch (const flicpack::Failure&) {
  }
  return 0;
}
