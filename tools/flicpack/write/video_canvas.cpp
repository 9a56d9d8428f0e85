#include <algorithm>
#include <cstring>
#include <string>

#include "services/files.h"
#include "write/video_encoder.h"

namespace flicpack {

using flicrun::Picture;

namespace {

uint16_t CeilDiv(uint32_t a, uint32_t b) { return uint16_t((a + b - 1) / b); }

constexpr int kMinimumLines = 720;  // what video sites call HD, and keep sharp
constexpr unsigned kWidest = 4096;  // the widest that H.264 players commonly decode

}  // namespace

void VideoCanvas::Choose(uint16_t w, uint16_t h, const VideoOptions& options, bool lossy, std::string& adjustment) {
  source_width = w;
  source_height = h;
  if (options.scale) {
    scale_x = scale_y = options.scale;
  } else if (options.format == VideoFormat::kMp4) {
    // Square pixels at whole multiples: 5 x 6 times the wide pixels of the 320 x 200
    // screen (so 1600 x 1200 from 320 x 200), and at least 720 lines.
    // A picture of a few lines stops where its width would pass what players take.
    if (options.wide_pixels) {
      uint16_t m = std::min<uint16_t>(CeilDiv(kMinimumLines, 6u * h), uint16_t(kWidest / (5u * w)));
      m = std::max<uint16_t>(m, 1);
      scale_x = uint16_t(5 * m);
      scale_y = uint16_t(6 * m);
    } else {
      scale_x = scale_y = std::max<uint16_t>(
          1, std::min<uint16_t>(CeilDiv(kMinimumLines, h), uint16_t(kWidest / w)));
    }
  }
  uint32_t sw = uint32_t(w) * scale_x, sh = uint32_t(h) * scale_y;
  if (sw > 16384 || sh > 16384)
    throw Failure(std::to_string(w) + "x" + std::to_string(h) + " enlarged " +
                  std::to_string(scale_x) + (scale_x == scale_y ? "" : "x" + std::to_string(scale_y)) +
                  " times is larger than 16384 pixels, which the encoders take at most; choose a smaller --scale");
  if (options.format == VideoFormat::kWebp && (sw > 16383 || sh > 16383))
    throw Failure("WebP holds pictures of at most 16383 x 16383 pixels; choose a smaller --scale");
  width = uint16_t(sw);
  height = uint16_t(sh);
  if (lossy && (width % 2 || height % 2)) {
    // 4:2:0 keeps one colour for every 2 x 2 pixels: an odd side gets one more column or
    // line, a copy of the last, so that nothing of the picture is cut.
    uint16_t pw = uint16_t(width + width % 2), ph = uint16_t(height + height % 2);
    adjustment = "the " + std::to_string(width) + "x" + std::to_string(height) +
                 " picture is padded to " + std::to_string(pw) + "x" + std::to_string(ph) +
                 " (a copy of its last " + (width % 2 ? "column" : "line") +
                 (width % 2 && height % 2 ? " and line" : "") + "), since " +
                 VideoFormatName(options.format) + " in 4:2:0 takes even sizes only";
    width = pw;
    height = ph;
  }
}

void VideoCanvas::Fill(const Picture& p) {
  if (p.width != source_width || p.height != source_height)
    throw Failure("the picture changed its size during play");
  rgb.resize(size_t(width) * height * 3);
  for (uint16_t y = 0; y < height; ++y) {
    uint8_t* row = rgb.data() + size_t(y) * width * 3;
    uint16_t sy = std::min<uint16_t>(uint16_t(y / scale_y), uint16_t(source_height - 1));
    if (y > 0 && sy == std::min<uint16_t>(uint16_t((y - 1) / scale_y), uint16_t(source_height - 1))) {
      std::memcpy(row, row - size_t(width) * 3, size_t(width) * 3);
      continue;
    }
    const uint8_t* src = p.rgb.data() + size_t(sy) * source_width * 3;
    uint8_t* d = row;
    for (uint16_t x = 0; x < width; ++x, d += 3) {
      uint16_t sx = std::min<uint16_t>(uint16_t(x / scale_x), uint16_t(source_width - 1));
      std::memcpy(d, src + size_t(sx) * 3, 3);
    }
  }
}

}  // namespace flicpack
