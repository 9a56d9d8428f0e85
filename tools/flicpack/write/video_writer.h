// Writing what the player showed as APNG, animated WebP, Matroska (FFV1), WebM (VP9) or MP4
// (H.264), through FFmpeg's encoders and muxers: nothing of these containers or codecs is
// written here. FFmpeg only ever writes; it never sees a flic.
//
// FFmpeg's and libwebp's libraries are a hundred shared objects, which would cost every run
// of flicpack some 15 ms to load: the writer lives in the export module (video_module.h),
// loaded on the first call that needs it. The names and traits of the formats need no
// module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/pc_display.h"
#include "write/picture_writer.h"

namespace flicpack {

class OutputFile;
struct VideoEncoder;  // in the export module

enum class VideoFormat { kApng, kWebp, kMkv, kWebm, kMp4 };

// "apng" (or "png"), "webp", "mkv", "webm", "mp4", as --format takes them and as file names
// end; nullopt for anything else.
std::optional<VideoFormat> VideoFormatNamed(const std::string& name);
// Every name VideoFormatNamed takes, for completions.
std::vector<std::string> VideoFormatNames();
// "MP4" and the like, for messages.
const char* VideoFormatName(VideoFormat format);
// Whether the pictures loop (APNG, WebP) or play once (the videos).
bool VideoLoops(VideoFormat format);
// Whether the container can be written into a pipe, which cannot seek back to its start
// (APNG after the survey, which counts its frames).
bool VideoStreams(VideoFormat format);
// The FFmpeg encoder the format is written with (none for WebP, which libwebp writes), and
// a Failure naming it when the installed libraries lack it (or naming the packages to
// install when FFmpeg's or libwebp's libraries are missing).
const char* VideoEncoderName(VideoFormat format, bool lossy);
void RequireVideoEncoder(VideoFormat format, bool lossy);

struct VideoOptions {
  VideoFormat format = VideoFormat::kApng;
  uint32_t loop = 0;  // APNG, WebP: times it plays, 0 for ever
  // MP4 and WebM: a constant rate factor (lower is better); WebM without it is lossless.
  std::optional<int> quality;
  // Nearest-neighbour enlargement; 0 leaves the choice to the format (MP4: at least 720
  // lines, every other format: none).
  uint16_t scale = 0;
  // The pixels are 5:6, as on the 320 x 200 screen that a monitor shows at 4:3. MP4 shows
  // them so: by default enlarged 5 x 6 times (square pixels), with --scale as a display
  // aspect in the container.
  bool wide_pixels = false;
  int threads = 0;  // the encoder's threads; 0 lets it choose
  // APNG and WebP: the pixels of this colour (0xRRGGBB) fully transparent; every other
  // pixel opaque.
  std::optional<uint32_t> transparent;
};

// Takes the frames of the timing plan (export/timing.h), each picture with the
// milliseconds it stays on the screen: the looping formats (APNG, WebP) loop back to the
// first frame, the videos play once.
class VideoWriter : public PictureWriter {
 public:
  VideoWriter(OutputFile& out, const VideoOptions& options);
  ~VideoWriter() override;
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  Takes Frames() const override { return Takes::kTimed; }
  FrameTiming Timing() const override;
  const char* Name() const override { return VideoFormatName(format_); }
  // APNG only: a first pass over every frame Add() will get. When the frames hold at most
  // 255 colours in all, the APNG is written with one palette of them and a transparent
  // colour, which is smaller than RGBA; and the number of frames is known before the
  // first, so that an APNG can be written into a pipe.
  bool WantsSurvey() const override;
  void Survey(const flicrun::Picture& picture, uint64_t duration_ms) override;
  void Add(const flicrun::Picture& picture, uint64_t duration_ms) override;
  // Encodes what is held back, ends the container and commits the output.
  void Finish() override;
  // How the size was changed to fit the format, if it was.
  std::vector<std::string> Notes() const override;

 private:
  VideoEncoder* encoder_ = nullptr;
  VideoFormat format_;
  uint32_t loop_;
};

}  // namespace flicpack
