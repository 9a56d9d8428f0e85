// The exports through the export module: APNG, WebP, MKV, WebM, MP4.
#include "export/exports.h"
#include "export/input.h"
#include "export/pipeline.h"
#include "services/cli.h"
#include "services/files.h"

namespace flicpack {

std::string StreamRefusal(VideoFormat format) {
  return std::string(VideoFormatName(format)) + " cannot be written into a stream: it is finished by "
         "going back into the file; name a file (APNG, WebP, MKV and WebM stream)";
}

int ExportVideo(const VideoExport& v) {
  const ExportArgs& e = v.e;
  RequireVideoEncoder(v.format, v.format == VideoFormat::kMp4 || v.quality >= 0);
  ExportStages stages;
  stages.label = "export";
  stages.range = ParseFrameRange(e.frames);
  ExportInput input(e);
  RefuseOverwrite(e.output, {e.input});
  OutputFile out(e.output);
  // Seekability is known only once the output is open, so this check follows it, but comes before
  // the pipeline spends any pass on the animation.
  if (!out.Seekable() && !VideoStreams(v.format)) throw UsageError(StreamRefusal(v.format));

  const Analysis& a = input.Played();
  VideoOptions options;
  options.format = v.format;
  options.loop = e.loop;
  // A negative quality leaves the default of VideoOptions in place.
  if (v.quality >= 0) options.quality = v.quality;
  // The writer does the enlarging: stages.scale stays 1, so the picture is not enlarged twice.
  options.scale = v.scale_given ? e.scale : 0;
  // Judged by the whole screen, not by the crop below.
  options.wide_pixels = a.screen.width == 320 && a.screen.height == 200;
  options.threads = int(ThreadsToUse(e));
  if (!v.screen) stages.crop = CropOf(a);
  // Built before the writer, whose options need the transparent colour found here.
  ExportPipeline pipeline(input, stages);
  options.transparent = pipeline.TransparentKey();
  VideoWriter writer(out, options);
  return pipeline.Run(writer);
}

}  // namespace flicpack
