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

int DoInfo(const InfoArgs& args) {
  int status = 0;
  std::vector<uint8_t> player;
  bool player_read = false;
  std::string json = "[";
  bool any = false;
  std::string input_name;
  // A file that cannot be described is said on stderr, and keeps its place in the JSON
  // array with its error, so that the array still has one object a file named.
  auto failed = [&](const std::string& message) {
    std::fprintf(stderr, "%s%s\n", MessagePrefix().c_str(), message.c_str());
    status = 1;
    if (!args.json) return;
    json += any ? ",\n" : "\n";
    json += "{\n  \"file\": " + JsonString(input_name) + ",\n  \"error\": " + JsonString(message) + "\n}";
    any = true;
  };
  for (const std::string& input : args.inputs) {
    input_name = input;
    AnimationFile read;
    try {
      read = ReadAnimationFile(input);
    } catch (const Failure& f) {
      failed(f.what());
      continue;
    }
    const std::vector<uint8_t>& file = read.bytes;
    Analysis a = Analyse(file);
    if (read.page) {
      a.page = true;
      a.file_size = read.page_size;
      a.page_options = read.page_options;
    }
    std::string refusal = Refusal(a);
    if (!refusal.empty()) {
      failed(input + ": " + refusal);
      continue;
    }
    if (!player_read) {
      player = DefaultPlayerProgram();
      player_read = true;
    }
    PlayOnePass(a, file, player);
    a.chosen_delay_ms = args.speed.ms;
    a.chosen_by = args.speed.said;
    if (!PlaysWhole(a)) status = 1;
    DescribeAsWritten(a, file, input, player);
    if (args.json) {
      json += any ? ",\n" : "\n";
      json += FormatJson(a, input, args.frames);
    } else {
      std::string text = (any ? "\n" : "") + FormatText(a, input, args.frames);
      std::fwrite(text.data(), 1, text.size(), stdout);
    }
    any = true;
  }
  if (args.json) {
    json += any ? "\n]\n" : "]\n";
    std::fwrite(json.data(), 1, json.size(), stdout);
  }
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
