// Inside the export module (write/video_module.h): its two back ends behind one face,
// FFmpeg's encoders and muxers (APNG, MKV, WebM, MP4: write/ffmpeg_encoder.cpp) and
// libwebp's animation encoder (WebP: write/webp_encoder.cpp), and the enlarged picture
// both encode from (write/video_canvas.cpp). Each takes the frames of the timing plan,
// every picture once with the milliseconds it stays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/pc_display.h"
#include "write/video_writer.h"

namespace flicpack {

class OutputFile;

struct VideoEncoder {
  virtual ~VideoEncoder() = default;
  virtual bool WantsSurvey() const { return false; }
  virtual void Survey(const flicrun::Picture& /*picture*/, uint64_t /*ms*/) {}
  virtual void Add(const flicrun::Picture& picture, uint64_t ms) = 0;
  // Encodes what is held back, ends the container and commits the output.
  virtual void Finish() = 0;
  std::string adjustment;  // how the size was changed to fit the format, or ""
};

VideoEncoder* NewFfmpegEncoder(OutputFile& out, const VideoOptions& options);
VideoEncoder* NewWebpEncoder(OutputFile& out, const VideoOptions& options);

// The encoded frame: the picture enlarged by whole multiples, nearest neighbour, so that
// pixel art keeps its edges, and for 4:2:0 padded to even sides.
struct VideoCanvas {
  uint16_t source_width = 0, source_height = 0;
  uint16_t scale_x = 1, scale_y = 1;
  uint16_t width = 0, height = 0;  // of the encoded frames, padding included
  std::vector<uint8_t> rgb;        // the enlarged picture

  // The size for pictures of w x h (options.scale, else the format's choice); `adjustment`
  // says how it was padded, if it was.
  void Choose(uint16_t w, uint16_t h, const VideoOptions& options, bool lossy, std::string& adjustment);
  // The picture enlarged (and padded) into `rgb`; a Failure when its size is not the first's.
  void Fill(const flicrun::Picture& p);
};

}  // namespace flicpack
