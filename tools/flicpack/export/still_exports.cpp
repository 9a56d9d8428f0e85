// The exports that need neither FFmpeg nor libwebp: PNG frames and the GIF (the app's core
// has these too).
#include "export/exports.h"
#include "export/input.h"
#include "export/pipeline.h"
#include "services/files.h"
#include "write/gif_writer.h"
#include "write/png_frames.h"

namespace flicpack {

int ExportFrames(const ExportArgs& e) {
  RefuseMisnamedOutput(e.output, {}, "a folder of PNG files");
  ExportInput input(e);
  ExportStages stages;
  stages.label = "frames";
  stages.timed = false;  // PNG files carry no time
  if (PictureOnly(e, Keeps::kScreen)) stages.crop = CropOf(input.Played());
  OutputDirectory dir(e.output, e.force, PngFrames::Numbered);
  ExportPipeline pipeline(input, stages);
  PngFrames frames(dir.Path(), ThreadsToUse(e), pipeline.TransparentKey());
  return pipeline.Run(frames);
}

int ExportGif(const ExportArgs& e) {
  RefuseMisnamedOutput(e.output, {"gif"}, "a GIF");
  ExportStages stages;
  stages.label = "gif";
  stages.range = ParseFrameRange(e.frames);
  stages.refusal_counts_frames = true;
  stages.scale = e.scale;
  ExportInput input(e);
  RefuseOverwrite(e.output, {e.input});
  // The picture alone unless --screen: a 320x240 flic is a 320x240 GIF, not the 640x480
  // screen it plays on with black around it.
  if (PictureOnly(e, Keeps::kPicture)) stages.crop = CropOf(input.Played());
  ExportPipeline pipeline(input, stages);
  GifOptions options;
  options.loop = e.loop;
  options.dither = e.dither;
  options.transparent = pipeline.TransparentKey();
  GifWriter gif(e.output, options);
  return pipeline.Run(gif);
}

}  // namespace flicpack
