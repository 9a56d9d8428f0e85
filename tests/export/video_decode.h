// Reading back what flicpack export wrote: FFmpeg's demuxers and decoders for APNG, MKV,
// WebM and MP4, libwebp's animation decoder for WebP (FFmpeg's WebP decoder takes no
// animations). Every frame comes out as RGB with the time it starts and how long it lasts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/pc_display.h"

namespace flicrun::testing {

struct DecodedFrame {
  Picture picture;
  int64_t start_ms = 0;
  int64_t duration_ms = 0;
  size_t see_through = 0;  // pixels not fully opaque, which a page shows its background through
  std::vector<uint8_t> alpha;  // each pixel's, in the formats that have alpha (else empty)
};

struct DecodedVideo {
  std::vector<DecodedFrame> frames;
  std::string codec;         // the decoder's name
  std::string pixel_format;  // as stored
  int sar_num = 0, sar_den = 1;
  int loop = -1;             // WebP: the loop count in the file
  int64_t TotalMs() const {
    return frames.empty() ? 0 : frames.back().start_ms + frames.back().duration_ms;
  }
};

// The rectangle each frame of an APNG or animated WebP stores, as the file says.
struct StoredRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};
std::vector<StoredRect> StoredRectangles(const std::string& path);

// Throws std::runtime_error when the file does not decode.
DecodedVideo DecodeVideo(const std::string& path);
DecodedVideo DecodeWebp(const std::string& path);

}  // namespace flicrun::testing
