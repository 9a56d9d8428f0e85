// Between flicpack and its export module, flicpack-video.so, which holds the encoders of
// video_writer.h (write/video_encoder.h) and links FFmpeg's and libwebp's libraries: flicpack loads it (and them)
// on the first call that writes one of those formats, so that every other run starts
// without a hundred shared objects. The module shows one symbol, kVideoModuleEntry, which
// gives this table. Both sides are built from one tree; the sizes and the version in the
// table keep a module of another build from being used.
#pragma once

#include <cstdint>
#include <string>

#include "write/video_writer.h"

namespace flicpack {

// What each format is written with; the module and flicpack share it (video_formats.cpp).
struct FormatTraits {
  VideoFormat format;
  const char* name;     // for messages
  const char* muxer;
  const char* encoder;  // the exact form
  const char* lossy_encoder;
  bool loops;
  bool streams;
};
const FormatTraits& TraitsOf(VideoFormat format);

struct VideoModule {
  uint32_t size;          // sizeof(VideoModule)
  const char* version;    // FLICPACK_VERSION
  uint32_t options_size;  // sizeof(VideoOptions)
  uint32_t picture_size;  // sizeof(flicrun::Picture)
  void (*require_encoder)(VideoFormat format, bool lossy);
  VideoEncoder* (*open)(OutputFile& out, const VideoOptions& options);
  void (*close)(VideoEncoder* encoder);
  bool (*wants_survey)(const VideoEncoder* encoder);
  void (*survey)(VideoEncoder* encoder, const flicrun::Picture& picture, uint64_t ms);
  void (*add)(VideoEncoder* encoder, const flicrun::Picture& picture, uint64_t ms);
  void (*finish)(VideoEncoder* encoder);
  std::string (*adjustment)(const VideoEncoder* encoder);
};

inline constexpr const char* kVideoModuleEntry = "flicpack_video_module";
inline constexpr const char* kVideoModuleFile = "flicpack-video.so";
using VideoModuleEntry = const VideoModule* (*)();

}  // namespace flicpack
