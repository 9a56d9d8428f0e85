// Writing what the player showed as APNG, animated WebP, Matroska (FFV1), WebM (VP9) or MP4
// (H.264), through FFmpeg's encoders and muxers: nothing of these containers or codecs is
// written here. FFmpeg only ever writes; it never sees a flic.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/pc/pc_display.h"

namespace flicpack {

class OutputFile;

enum class VideoFormat { kApng, kWebp, kMkv, kWebm, kMp4 };

// "apng" (or "png"), "webp", "mkv", "webm", "mp4", as --format takes them and as file names
// end; nullopt for anything else.
std::optional<VideoFormat> VideoFormatNamed(const std::string& name);
// "MP4" and the like, for messages.
const char* VideoFormatName(VideoFormat format);
// Whether the pictures loop (APNG, WebP) or play once (the videos).
bool VideoLoops(VideoFormat format);
// Whether the container can be written into a pipe, which cannot seek back to its start.
bool VideoStreams(VideoFormat format);
// The FFmpeg encoder the format is written with (none for WebP, which libwebp writes), and
// a Failure naming it when the installed libraries lack it.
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
};

// Takes each picture with the milliseconds it stays on the screen. Identical consecutive
// pictures become one longer frame; a picture shown for no time at all is left out, since
// no one can see it (unless it is the only picture, which keeps one millisecond). For looping
// formats the last picture, when it only brings back the first, gives up the time of its
// last frame: looping shows the first picture for that time.
class VideoWriter {
 public:
  VideoWriter(OutputFile& out, const VideoOptions& options);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // APNG only: a first pass over every picture Add() will get. When they hold at most 256
  // colours in all, the APNG is written with one palette (and, below 256, a transparent
  // colour for what stays), which is several times smaller than RGBA.
  bool WantsSurvey() const;
  void Survey(const flicrun::Picture& picture);
  void Add(const flicrun::Picture& picture, uint32_t duration_ms);
  // The picture added last, again: what Add() of the same picture does, without comparing it.
  void Repeat(uint32_t duration_ms);
  // Encodes what is held back, ends the container and commits the output.
  void Finish();

  // After Finish: what a user should hear of.
  bool LastBringsBackFirst() const;  // looping formats: the last picture was the first
  std::string Adjustment() const;    // how the size was changed to fit the format, or ""

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace flicpack
