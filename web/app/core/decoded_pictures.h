// The pictures of an image file as the browser decoded it (composited as it shows them:
// every frame whole, with its duration), handed to the app's core by the page before it
// runs `flicpack encode` on the file; the core's image readers take them from here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace flicpack {

struct DecodedFrame {
  uint16_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  uint32_t delay_ms = 0;
};

struct DecodedImage {
  std::vector<DecodedFrame> frames;
  uint32_t plays = 0;  // 0: for ever
};

// The pictures the page decoded from a file with these bytes, or nullptr.
const DecodedImage* DecodedFor(std::span<const uint8_t> file);

}  // namespace flicpack
