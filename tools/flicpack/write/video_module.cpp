// The export module, flicpack-video.so, which flicpack loads to write APNG, WebP, MKV, WebM
// and MP4 (write/video_module.h): its one entry point, over the two back ends.
#include "platform/pc/pc_display.h"
#include "write/video_encoder.h"
#include "write/video_module.h"

// What flicpack calls once it has loaded this module (write/video_loader.cpp): the only
// symbol the module shows.
extern "C" __attribute__((visibility("default"))) const flicpack::VideoModule* flicpack_video_module() {
  using namespace flicpack;
  static const VideoModule module = {
      sizeof(VideoModule),
      FLICPACK_VERSION,
      sizeof(VideoOptions),
      sizeof(flicrun::Picture),
      RequireVideoEncoder,
      [](OutputFile& out, const VideoOptions& options) {
        return options.format == VideoFormat::kWebp ? NewWebpEncoder(out, options) : NewFfmpegEncoder(out, options);
      },
      [](VideoEncoder* e) { delete e; },
      [](const VideoEncoder* e) { return e->WantsSurvey(); },
      [](VideoEncoder* e, const flicrun::Picture& picture, uint64_t ms) { e->Survey(picture, ms); },
      [](VideoEncoder* e, const flicrun::Picture& picture, uint64_t ms) { e->Add(picture, ms); },
      [](VideoEncoder* e) { e->Finish(); },
      [](const VideoEncoder* e) { return e->adjustment; },
  };
  return &module;
}
