// The exports of what the player shows: `flicpack frames` (PNG files) and `flicpack gif`
// (written as `flicpack export` writes a GIF).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <optional>

#include "commands/commands.h"
#include "common/command_support.h"
#include "common/encoding.h"
#include "common/gif_export.h"
#include "services/files.h"
#include "services/progress.h"
#include "write/gif_writer.h"
#include "write/pictures.h"
#include "write/png_writer.h"

namespace flicpack {
namespace {

bool NumberedPng(const std::string& name) {
  if (name.size() < 9 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
  return name.find_first_not_of("0123456789") == name.size() - 4;
}

int DoFrames(const ExportArgs& e) {
  std::vector<uint8_t> file = ReadWholeFile(e.input);
  Analysis a = CheckAnimation(e.input, file, false);
  Rect rect = e.crop ? CropOf(a) : Rect{};
  OutputDirectory dir(e.output, e.force, NumberedPng);
  Progress progress("frames", FramesInPasses(a.frame_count, e.passes));
  std::vector<uint8_t> player = DefaultPlayerProgram();
  RenderOptions options;
  options.player = player;
  options.passes = e.passes;
  options.no_cache = e.no_cache;
  RenderResult r = Render(file, options, [&](const flicrun::Picture& screen, uint32_t index, uint32_t) {
    char name[32];
    std::snprintf(name, sizeof name, "/%05u.png", unsigned(index));
    WritePng(dir.Path() + name, e.crop ? Crop(screen, rect) : screen);
    progress.Update(index + 1);
  });
  progress.Done();
  return ReportStop(r);
}

}  // namespace

void AddFramesCommand(Cli& cli) {
  auto frames = std::make_shared<ExportArgs>();
  CLI::App* sub = cli.Add("frames", "Export what the player shows after each frame as PNG files DIR/00000.png, ...",
                          "flicpack frames intro.flc -o intro-frames", [frames] { return DoFrames(*frames); });
  sub->add_option("ANIMATION", frames->input, kAnimationHelp)->required();
  sub->add_option("-o,--output", frames->output, "The folder to write the PNG files to")->required()->type_name("DIR");
  AddPlayOptions(*sub, *frames, "Passes to play: the first shows every frame and the ring frame, each further one frames 1 to the ring frame");
  sub->add_flag("--force", frames->force, "Write into a folder that holds files; removes the numbered PNGs of an earlier export, nothing else");
}

void AddGifCommand(Cli& cli) {
  auto gif = std::make_shared<ExportArgs>();
  CLI::App* sub = cli.Add("gif", "Export what the player shows as an animated GIF that loops like the player",
                          "flicpack gif intro.flc -o intro.gif --crop --scale 2", [gif] { return ExportGif(*gif, "gif"); });
  sub->add_option("ANIMATION", gif->input, kAnimationHelp)->required();
  sub->add_option("-o,--output", gif->output, std::string("The GIF file to write") + kOutputHelp)->required()->type_name("FILE");
  sub->add_option("--loop", gif->loop, "Times the GIF plays; 0 for ever")->capture_default_str();
  sub->add_option("--frames", gif->frames, "Only frames A to B of what the player shows, numbered from 0 as frames names them (A-B, A- or A)")
      ->type_name("A-B");
  sub->add_option("--scale", gif->scale, "Enlarge the pictures N times, nearest neighbour")
      ->check(CLI::Range(uint16_t(1), uint16_t(64)).description(""))->capture_default_str();
  AddPlayOptions(*sub, *gif, "Passes to play (see frames)");
  sub->add_flag("--dither", gif->dither, "Dither pictures of more than 256 colours when reducing them to a GIF palette");
}

}  // namespace flicpack
