// The exports of what the player shows: `flicpack frames` (PNG files) and `flicpack gif`.
#include <CLI/CLI.hpp>
#include <memory>

#include "commands/commands.h"
#include "common/batch.h"
#include "common/command_support.h"
#include "export/exports.h"

namespace flicpack {

namespace {

// Takes the options by value, since a single input is stored in them before the export. With
// several inputs e.output is the folder that PlanBatch lays the outputs out in, and the exit
// status is RunBatch's.
int DoFramesOf(std::vector<std::string> inputs, ExportArgs e, const BatchArgs& batch) {
  if (!IsBatch(inputs)) {
    e.input = inputs.at(0);
    return ExportFrames(e);
  }
  // A folder of PNG files for each input, named after it.
  BatchPlan plan = PlanBatch(inputs, e.output, kAnimationExtensions, "", batch);
  return RunBatch(plan, batch, [&](const BatchItem& item) {
    // The lambda sees e by reference, so each item fills in a copy; writing to e itself would
    // carry one item's paths into another's.
    ExportArgs one = e;
    one.input = item.input;
    one.output = item.output;
    // 0 means that --threads was not given, as the option accepts nothing below 1. Then CoresEach
    // sets the count for this item; a number from the user is kept for each one.
    if (!one.threads) one.threads = CoresEach(batch);
    return ExportFrames(one);
  });
}

// Works as DoFramesOf does, but plans one .gif file for each input and checks --frames first, an
// option the frames command does not have.
int DoGifOf(std::vector<std::string> inputs, ExportArgs e, const BatchArgs& batch) {
  if (!IsBatch(inputs)) {
    e.input = inputs.at(0);
    return ExportGif(e);
  }
  ParseFrameRange(e.frames);  // a usage error once, not once a file
  BatchPlan plan = PlanBatch(inputs, e.output, kAnimationExtensions, "gif", batch);
  return RunBatch(plan, batch, [&](const BatchItem& item) {
    ExportArgs one = e;
    one.input = item.input;
    one.output = item.output;
    if (!one.threads) one.threads = CoresEach(batch);
    return ExportGif(one);
  });
}

// The options of one command, frames or gif. Each command makes its own object, so a value parsed
// for one does not reach the other.
struct BatchExport {
  std::vector<std::string> inputs;
  ExportArgs e;
  BatchArgs batch;
};

}  // namespace

void AddFramesCommand(Cli& cli) {
  auto b = std::make_shared<BatchExport>();
  // Points into *b, so it is valid only while b lives. The options are bound through it, and the
  // action holds b so that the parsed values are still there when it runs.
  ExportArgs* frames = &b->e;
  CLI::App* sub = cli.Add("frames", "Export what the player shows after each frame as PNG files DIR/00000.png, ...",
                          "flicpack frames intro.flc -o intro-frames",
                          [b] { return DoFramesOf(b->inputs, b->e, b->batch); });
  sub->add_option("ANIMATION", b->inputs, std::string(kAnimationHelp) + kBatchHelp)->required();
  sub->add_option("-o,--output", frames->output, "The folder to write the PNG files to (with several inputs: the folder for a folder of each)")->required()->type_name("DIR");
  AddBatchOptions(*sub, b->batch);
  // frames keeps the whole emulated screen by default, where gif and export pass kPicture and keep
  // the picture.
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
  // capture_default_str copies the value gif->scale has at this moment into the help, so a default
  // changed after this line would not show there.
  sub->add_option("--scale", gif->scale, "Enlarge the pictures N times, nearest neighbour")
      ->check(WholeNumber(1, 64))->capture_default_str();
  AddPlayOptions(*sub, *gif, "Passes to play (see frames)", Keeps::kPicture);
  sub->add_flag("--dither", gif->dither, "Dither pictures of more than 256 colours when reducing them to a GIF palette");
  // Left out, this stays 0, which DoGifOf replaces in a batch and hands on unchanged to ExportGif
  // for a single input.
  sub->add_option("--threads", gif->threads, "1: encode on the thread that plays; more (the default, when there are more cores): on a thread of its own meanwhile; the GIF is the same")
      ->check(WholeNumber(1, 256))->type_name("N");
}

}  // namespace flicpack
