// The exports, each the pipeline (export/pipeline.h) with its own writer: what `flicpack
// frames`, `flicpack gif` and `flicpack export` run for one input. Each returns the exit
// status (ReportStop's).
#pragma once

#include <string>

#include "common/command_support.h"
#include "write/video_writer.h"

namespace flicpack {

// PNG files e.output/00000.png, ... (export/still_exports.cpp).
int ExportFrames(const ExportArgs& e);
// An animated GIF at e.output (export/still_exports.cpp).
int ExportGif(const ExportArgs& e);

// APNG, WebP, MKV, WebM or MP4 at e.output, through the export module
// (export/video_export.cpp).
struct VideoExport {
  ExportArgs e;
  VideoFormat format = VideoFormat::kApng;
  int quality = -1;         // --quality, -1 for none
  bool scale_given = false;  // --scale was given (else the format chooses)
  bool screen = false;       // --screen: the whole screen, not the picture alone
};
int ExportVideo(const VideoExport& v);

// Why `format` cannot be written into a pipe.
std::string StreamRefusal(VideoFormat format);

}  // namespace flicpack
