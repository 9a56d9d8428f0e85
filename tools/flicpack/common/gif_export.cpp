/*
 * Turns a flic into a GIF by rendering it through the player twice with the same options. The
 * first run surveys the colours of the selected frames and compares the last picture with the
 * first, which settles how many frames to keep. The second run adds those frames with their
 * delays, and Finish completes the output. The survey has to be over before the first Add.
 */
#include "common/gif_export.h"

#include <cstdio>
#include <optional>

#include "common/encoding.h"
#include "services/cli.h"
#include "services/files.h"
#include "services/progress.h"
#include "write/gif_writer.h"
#include "write/pictures.h"

namespace flicpack {

int ExportGif(const ExportArgs& e, const char* label) {
  FrameRange range = ParseFrameRange(e.frames);
  std::vector<uint8_t> file = ReadWholeFile(e.input);
  Analysis a = CheckAnimation(e.input, file, false);
  RefuseOverwrite(e.output, {e.input});
  Rect rect = e.crop ? CropOf(a) : Rect{};
  // Both runs take their pictures from here, so the colours surveyed are those added. The crop
  // comes before the scaling, so its rectangle counts unscaled screen pixels.
  auto shown = [&](const flicrun::Picture& screen) {
    return Scale(e.crop ? Crop(screen, rect) : screen, e.scale);
  };
  GifOptions gif_options;
  gif_options.loop = e.loop;
  gif_options.dither = e.dither;
  GifWriter gif(e.output, gif_options);
  uint64_t total = FramesInPasses(a.frame_count, e.passes);
  // Two runs share the bar: the second one starts counting at total.
  Progress progress(label, total * 2);
  std::vector<uint8_t> player = DefaultPlayerProgram();
  RenderOptions options;
  options.player = player;
  options.passes = e.passes;
  options.no_cache = e.no_cache;
  options.want_delays = true;

  // First the colours of every frame, for one table where they fit, and whether the last
  // frame only brings back the first picture: looping, the GIF returns to it by itself.
  uint32_t selected = 0;
  std::optional<flicrun::Picture> first, last;
  RenderResult survey = Render(file, options, [&](const flicrun::Picture& screen, uint32_t index, uint32_t) {
    progress.Update(index + 1);
    if (!range.Holds(index)) return;
    flicrun::Picture p = shown(screen);
    gif.Survey(p);
    if (!first) first = p;
    last = std::move(p);
    ++selected;
  });
  if (selected == 0) {
    if (survey.stopped && survey.frames == 0) return ReportStop(survey);
    if (range.first > 0)
      throw Failure(e.input + ": --frames " + e.frames + ": the player shows fewer frames");
    throw Failure(e.input + ": the player showed no frame");
  }
  // With pictures A B C A and looping, selected is 4 and keep becomes 3. A GIF that plays once
  // keeps its last A, as nothing else would bring it back.
  bool drop_last = e.loop != 1 && selected > 1 && last->rgb == first->rgb;
  if (e.loop != 1 && selected > 1 && !drop_last && e.frames.empty() && !survey.stopped)
    Warn("the last frame does not bring back the first picture, so each loop of the GIF shows "
         "the first picture where the player goes on with the second");
  uint32_t keep = selected - (drop_last ? 1 : 0);
  // Releases both pictures before the second run.
  first.reset();
  last.reset();

  uint32_t taken = 0;
  RenderResult r = Render(file, options, [&](const flicrun::Picture& screen, uint32_t index,
                                             uint32_t delay) {
    progress.Update(total + index + 1);
    // The dropped frame is still rendered, so the result reported at the end covers the whole run.
    if (!range.Holds(index) || taken >= keep) return;
    gif.Add(shown(screen), delay);
    ++taken;
  });
  progress.Done();
  gif.Finish();
  if (gif.Slowed()) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "the GIF plays slower than the player (%.2f s against %.2f s): browsers show "
                  "delays under 2 hundredths of a second as 10, so no frame gets less than 2",
                  double(gif.TotalCentiseconds()) / 100, double(gif.PlayerMilliseconds()) / 1000);
    Warn(text);
  }
  return ReportStop(r);
}

}  // namespace flicpack
