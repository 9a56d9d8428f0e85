// The exports of what the player shows: `flicpack frames` (PNG files) and `flicpack gif`.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>

#include "commands/commands.h"
#include "commands/gif_export.h"
#include "common/batch.h"
#include "common/command_support.h"
#include "common/encoding.h"
#include "common/transparency.h"
#include "common/writer_thread.h"
#include "services/files.h"
#include "services/progress.h"
#include "write/gif_writer.h"
#include "emulated/pictures.h"
#include "write/png_files.h"
#include "write/png_writer.h"

namespace flicpack {
namespace {

bool NumberedPng(const std::string& name) {
  if (name.size() < 9 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
  return name.find_first_not_of("0123456789") == name.size() - 4;
}

int DoFrames(const ExportArgs& e) {
  RefuseMisnamedOutput(e.output, {}, "a folder of PNG files");
  std::vector<uint8_t> original = ReadAnimationFile(e.input).bytes;
  Analysis a = CheckAnimation(e.input, original, false);
  ExportedAnimation file(e, original, a);
  const bool crop = PictureOnly(e, Keeps::kScreen);
  Rect rect = crop ? CropOf(a) : Rect{};
  OutputDirectory dir(e.output, e.force, NumberedPng);
  Progress progress("frames", FramesInPasses(a.frame_count, e.passes));
  std::vector<uint8_t> player = DefaultPlayerProgram();
  RenderOptions options;
  options.player = player;
  options.passes = e.passes;
  options.no_cache = e.no_cache;
  // PNG files carry no time; the speed only reaches the player.
  options.delay_ms = e.speed.ms;
  Transparency keys(e.transparent, e.input);
  keys.Prepare(file, options, rect);
  options.indices = keys.Indices();
  // The player renders here; the pictures are compressed on the threads meanwhile. A frame
  // that shows the picture before gets that picture's file again, not compressed anew.
  PngFiles files(ThreadsToUse(e), keys.Key());
  auto name = [&](uint32_t index) {
    char text[32];
    std::snprintf(text, sizeof text, "/%05u.png", unsigned(index));
    return dir.Path() + text;
  };
  options.same = [&](const flicrun::Picture&, uint32_t index, uint32_t) {
    files.Again(name(index));
    progress.Update(index + 1);
  };
  RenderResult r = file.Render(options, [&](const flicrun::Picture& screen, uint32_t index, uint32_t) {
    flicrun::Picture part = crop ? Crop(screen, rect) : screen;
    keys.Apply(part, screen.width, rect);
    files.Add(name(index), std::move(part));
    progress.Update(index + 1);
  });
  files.Finish();
  progress.Done();
  return ReportExportStop(r, e, original);
}

}  // namespace

int DoGif(const ExportArgs& e) {
  RefuseMisnamedOutput(e.output, {"gif"}, "a GIF");
  FrameRange range = ParseFrameRange(e.frames);
  std::vector<uint8_t> original = ReadAnimationFile(e.input).bytes;
  Analysis a = CheckAnimation(e.input, original, false);
  ExportedAnimation file(e, original, a);
  RefuseOverwrite(e.output, {e.input});
  // The picture alone unless --screen: a 320x240 flic is a 320x240 GIF, not the 640x480
  // screen it plays on with black around it.
  const bool crop = PictureOnly(e, Keeps::kPicture);
  Rect rect = crop ? CropOf(a) : Rect{};
  Transparency keys(e.transparent, e.input);
  auto shown = [&](const flicrun::Picture& screen) {
    flicrun::Picture part = crop ? Crop(screen, rect) : screen;
    keys.Apply(part, screen.width, rect);
    return Scale(part, e.scale);
  };
  uint64_t total = FramesInPasses(a.frame_count, e.passes);
  Progress progress("gif", total * 2);
  std::vector<uint8_t> player = DefaultPlayerProgram();
  RenderOptions options;
  options.player = player;
  options.passes = e.passes;
  options.no_cache = e.no_cache;
  options.want_delays = true;
  options.delay_ms = ExportDelay(e.speed, a, e.input);
  keys.Prepare(file, options, rect);
  options.indices = keys.Indices();
  GifOptions gif_options;
  gif_options.loop = e.loop;
  gif_options.dither = e.dither;
  gif_options.transparent = keys.Key();
  GifWriter gif(e.output, gif_options);

  // First the colours of every frame, for one table where they fit, and whether the last
  // frame only brings back the first picture: looping, the GIF returns to it by itself.
  uint32_t selected = 0;
  std::optional<flicrun::Picture> first, last;
  auto survey_frame = [&](const flicrun::Picture& screen, uint32_t index, uint32_t) {
    progress.Update(index + 1);
    if (!range.Holds(index)) return;
    flicrun::Picture p = shown(screen);
    gif.Survey(p);
    if (!first) first = p;
    last = std::move(p);
    ++selected;
  };
  // The picture before again: its colours are in the survey, and it is the last one
  // already, unless it is the first of the range.
  options.same = [&](const flicrun::Picture& screen, uint32_t index, uint32_t delay) {
    if (!first) return survey_frame(screen, index, delay);
    progress.Update(index + 1);
    if (range.Holds(index)) ++selected;
  };
  RenderResult survey = file.Render(options, survey_frame);
  if (selected == 0) {
    if (survey.stopped && survey.frames == 0) return ReportExportStop(survey, e, original);
    if (range.first > 0)
      throw Failure(e.input + ": --frames " + e.frames + ": the player shows " +
                    (survey.frames == 1 ? std::string("1 frame (frame 0)")
                                        : std::to_string(survey.frames) + " frames (0 to " +
                                              std::to_string(survey.frames - 1) + ")") +
                    (e.passes == 1 ? "" : " in " + std::to_string(e.passes) + " passes"));
    throw Failure(e.input + ": the player showed no frame");
  }
  bool drop_last = e.loop != 1 && selected > 1 && last->rgb == first->rgb;
  if (e.loop != 1 && selected > 1 && !drop_last && e.frames.empty() && !survey.stopped)
    Warn("the last frame does not bring back the first picture, so each loop of the GIF shows "
         "the first picture where the player goes on with the second");
  uint32_t keep = selected - (drop_last ? 1 : 0);
  first.reset();
  last.reset();

  uint32_t taken = 0;
  // The GIF is encoded on a thread of its own while the player renders the next pictures.
  WriterThread encoding([&](const flicrun::Picture& p, uint32_t ms) { gif.Add(p, ms); }, ThreadsToUse(e) > 1,
                        [&](uint32_t ms) { gif.Repeat(ms); });
  options.same = [&](const flicrun::Picture& screen, uint32_t index, uint32_t delay) {
    progress.Update(total + index + 1);
    if (!range.Holds(index) || taken >= keep) return;
    if (taken == 0)
      encoding.Add(shown(screen), delay);
    else
      encoding.Again(delay);
    ++taken;
  };
  RenderResult r = file.Render(options, [&](const flicrun::Picture& screen, uint32_t index,
                                             uint32_t delay) {
    progress.Update(total + index + 1);
    if (!range.Holds(index) || taken >= keep) return;
    encoding.Add(shown(screen), delay);
    ++taken;
  });
  encoding.Finish();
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
  return ReportExportStop(r, e, original);
}

int DoFramesOf(std::vector<std::string> inputs, ExportArgs e, const BatchArgs& batch) {
  if (!IsBatch(inputs)) {
    e.input = inputs.at(0);
    return DoFrames(e);
  }
  // A folder of PNG files for each input, named after it.
  BatchPlan plan = PlanBatch(inputs, e.output, kAnimationExtensions, "", batch);
  return RunBatch(plan, batch, [&](const BatchItem& item) {
    ExportArgs one = e;
    one.input = item.input;
    one.output = item.output;
    if (!one.threads) one.threads = CoresEach(batch);
    return DoFrames(one);
  });
}

int DoGifOf(std::vector<std::string> inputs, ExportArgs e, const BatchArgs& batch) {
  if (!IsBatch(inputs)) {
    e.input = inputs.at(0);
    return DoGif(e);
  }
  ParseFrameRange(e.frames);  // a usage error once, not once a file
  BatchPlan plan = PlanBatch(inputs, e.output, kAnimationExtensions, "gif", batch);
  return RunBatch(plan, batch, [&](const BatchItem& item) {
    ExportArgs one = e;
    one.input = item.input;
    one.output = item.output;
    if (!one.threads) one.threads = CoresEach(batch);
    return DoGif(one);
  });
}

struct BatchExport {
  std::vector<std::string> inputs;
  ExportArgs e;
  BatchArgs batch;
};

void AddFramesCommand(Cli& cli) {
  auto b = std::make_shared<BatchExport>();
  ExportArgs* frames = &b->e;
  CLI::App* sub = cli.Add("frames", "Export what the player shows after each frame as PNG files DIR/00000.png, ...",
                          "flicpack frames intro.flc -o intro-frames",
                          [b] { return DoFramesOf(b->inputs, b->e, b->batch); });
  sub->add_option("ANIMATION", b->inputs, std::string(kAnimationHelp) + kBatchHelp)->required();
  sub->add_option("-o,--output", frames->output, "The folder to write the PNG files to (with several inputs: the folder for a folder of each)")->required()->type_name("DIR");
  AddBatchOptions(*sub, b->batch);
  AddPlayOptions(*sub, *frames, "Passes to play: the first shows every frame and the ring frame, each further one frames 1 to the ring frame",
                 Keeps::kScreen);
  sub->add_flag("--force", frames->force, "Write into a folder that holds files; removes the numbered PNGs of an earlier export, nothing else");
  sub->add_option("--threads", frames->threads, "Threads that compress the PNG files (default: the cores flicpack may use); the files are the same whatever the number")
      ->check(WholeNumber(1, 256))->type_name("N");
}

void AddGifCommand(Cli& cli) {
  auto b = std::make_shared<BatchExport>();
  ExportArgs* gif = &b->e;
  CLI::App* sub = cli.Add("gif", "Export what the player shows as an animated GIF that loops like the player",
                          "flicpack gif intro.flc -o intro.gif --scale 2",
                          [b] { return DoGifOf(b->inputs, b->e, b->batch); });
  sub->add_option("ANIMATION", b->inputs, std::string(kAnimationHelp) + kBatchHelp)->required();
  sub->add_option("-o,--output", gif->output, std::string("The GIF file to write") + kOutputHelp +
                                                  " (with several inputs: the folder for one GIF each)")
      ->required()->type_name("FILE");
  AddBatchOptions(*sub, b->batch);
  sub->add_option("--loop", gif->loop, "Times the GIF plays (up to 65535); 0 for ever")
      ->check(WholeNumber(0, 65535))->capture_default_str();
  sub->add_option("--frames", gif->frames, "Only frames A to B of what the player shows, numbered from 0 as frames names them (A-B, A- or A)")
      ->type_name("A-B");
  sub->add_option("--scale", gif->scale, "Enlarge the pictures N times, nearest neighbour")
      ->check(WholeNumber(1, 64))->capture_default_str();
  AddPlayOptions(*sub, *gif, "Passes to play (see frames)", Keeps::kPicture);
  sub->add_flag("--dither", gif->dither, "Dither pictures of more than 256 colours when reducing them to a GIF palette");
  sub->add_option("--threads", gif->threads, "1: encode on the thread that plays; more (the default, when there are more cores): on a thread of its own meanwhile; the GIF is the same")
      ->check(WholeNumber(1, 256))->type_name("N");
}

}  // namespace flicpack
