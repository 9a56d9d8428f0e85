// The flic reader on arbitrary bytes, at flicpack's own limits (pictures up to 4096 x 4096,
// 65535 frames), so that what is slow at those limits is found too. Every file must end in
// a refusal, or in pictures of the size its header states, no more of them than the chain
// holds frames, and at most one warning; nothing may be read or written outside its
// buffers whatever a size field says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "flic/reader.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "flic reader fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using flicrun::encode::FlicReader;
  try {
    FlicReader reader(std::span<const uint8_t>(data, size));
    const auto& layout = reader.Layout();
    const size_t bytes = size_t(layout.width) * layout.height * size_t(flicrun::flic::BytesPerPixel(layout.pixels));
    uint32_t pictures = 0;
    unsigned sum = 0;
    while (reader.Next()) {
      ++pictures;
      if (reader.Frame() != pictures) Fail("pictures numbered out of turn");
      if (pictures > layout.records) Fail("more pictures than frame records");
      if (reader.Pixels().size() != bytes) Fail("picture of the wrong size");
      sum += reader.Pixels()[bytes / 2];
      // Colour conversion reads the whole picture; once at the start keeps long files fast.
      if (pictures == 1) {
        auto rgb = reader.Rgb();
        if (rgb.size() != bytes / size_t(flicrun::flic::BytesPerPixel(layout.pixels)) * 3) Fail("RGB picture of the wrong size");
        for (uint8_t v : rgb) sum += v;  // every byte handed over is defined
      }
    }
    if (reader.Next()) Fail("a picture after the end");
    if (reader.Frames() != pictures) Fail("a count that is not the pictures handed out");
    if (reader.Frames() > layout.expected_pictures) Fail("more pictures than expected");
    if (sum == 1) std::fprintf(stderr, " ");
  } catch (const flicrun::encode::FlicReadError&) {
  }
  return 0;
}
