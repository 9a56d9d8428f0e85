// `flicpack info`: what each animation holds and how the player takes it, as text or JSON.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "common/command_support.h"
#include "common/encoding.h"
#include "emulated/flic_as_written.h"
#include "emulated/inspect.h"
#include "services/files.h"

namespace flicpack {
namespace {

struct InfoArgs {
  std::vector<std::string> inputs;
  bool json = false, frames = false;
  SpeedChoice speed;
};

// Describes the inputs one by one and goes on after a failure. The status becomes 1 when a file
// cannot be read, is refused or does not play whole, and later good files do not set it back to 0.
int DoInfo(const InfoArgs& args) {
  int status = 0;
  std::vector<uint8_t> player;
  bool player_read = false;
  std::unique_ptr<InfoWriter> writer =
      args.json ? JsonInfoWriter(stdout, args.frames) : TextInfoWriter(stdout, args.frames);
  // A file that cannot be described is said on stderr, and the writer keeps its place.
  auto failed = [&](const std::string& input, const std::string& message) {
    std::fprintf(stderr, "%s%s\n", MessagePrefix().c_str(), message.c_str());
    status = 1;
    writer->AddFailure(input, message);
  };
  for (const std::string& input : args.inputs) {
    AnimationFile read;
    try {
      // Only this read is guarded: a Failure thrown by a later step ends the whole command.
      read = ReadAnimationFile(input);
    } catch (const Failure& f) {
      failed(input, f.what());
      continue;
    }
    const std::vector<uint8_t>& file = read.bytes;
    Analysis a = Analyse(file);
    if (read.page) {
      // For a page, bytes holds the animation alone, so Analyse cannot know the page's size or
      // options; they are filled in from the read.
      a.page = true;
      a.file_size = read.page_size;
      a.page_options = read.page_options;
    }
    std::string refusal = Refusal(a);
    if (!refusal.empty()) {
      failed(input, input + ": " + refusal);
      continue;
    }
    // The player is loaded for the first file that gets this far and kept for the rest, so inputs
    // that all fail never need it.
    if (!player_read) {
      player = DefaultPlayerProgram();
      player_read = true;
    }
    PlayOnePass(a, file, player);
    a.chosen_delay_ms = args.speed.ms;
    a.chosen_by = args.speed.said;
    // Such a file is still described; only the exit status tells it apart. PlayOnePass has to run
    // first, as it plays the animation this asks about.
    if (!PlaysWhole(a)) status = 1;
    DescribeAsWritten(a, file, input, player);
    writer->Add(a, input);
  }
  writer->Finish();
  // Output may sit in stdio's buffer until now, so a full disk might show only after the flush;
  // ferror also reports failures of earlier writes.
  std::fflush(stdout);
  if (std::ferror(stdout)) throw Failure("standard output: write error");
  return status;
}

}  // namespace

void AddInfoCommand(Cli& cli) {
  auto info = std::make_shared<InfoArgs>();
  CLI::App* sub = cli.Add("info", "Describe animations; exit status 0 when the player plays every one whole",
                          "flicpack info --json intro.flc", [info] { return DoInfo(*info); });
  sub->add_option("ANIMATION", info->inputs, kAnimationHelp)->required();
  sub->add_flag("--json", info->json, "Print the descriptions as JSON (an array with one object a file)");
  sub->add_flag("--frames", info->frames, "List every frame: offset, size, magic and chunks");
  AddSpeedOptions(*sub, info->speed, true);
}

}  // namespace flicpack
