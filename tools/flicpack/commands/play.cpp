// `flicpack play`: the animation played by the real player program, with its options.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "common/command_support.h"
#include "common/encoding.h"
#include "common/player_process.h"
#include "platform/web/web_dos.h"
#include "services/files.h"
#include "flic/container.h"

namespace flicpack {
namespace {

struct PlayArgs {
  std::string input, player;
  std::vector<std::string> options;
  bool as_is = false;
  SpeedChoice speed;
};

int DoPlay(PlayArgs p, const std::vector<std::string>& remaining) {
  for (const auto& extra : remaining) p.options.push_back(extra);
  // "--" ends flicpack's own options; what follows is the player's.
  for (auto it = p.options.begin(); it != p.options.end(); ++it)
    if (*it == "--") {
      p.options.erase(it);
      break;
    }
  AnimationFile read = ReadAnimationFile(p.input);
  std::vector<uint8_t>& file = read.bytes;
  // A web page plays with its own options when none are given, as it does in a browser.
  if (read.page && p.options.empty()) p.options = flicrun::SplitPageCommandLine(read.page_options);
  // Before the player's own options: the last /S decides, so one given there wins.
  if (p.speed.ms >= 0) p.options.insert(p.options.begin(), "/S" + std::to_string(p.speed.ms));
  CheckAnimation(p.input, file, false);
  std::vector<uint8_t> player = ReadWholeFile(PlayerOrDefault(p.player));
  // A flic the player stops on, or shows otherwise than it is written, is played as its
  // pictures re-encoded (one warning says why).
  EncodeOptions options;
  options.as_is = p.as_is;
  options.as_is_option = "play --as-is";
  std::span<const uint8_t> program = PlayerProgram(player);
  options.player.assign(program.begin(), program.end());
  std::vector<uint8_t> animation = PlayableFlic(p.input, file, options);
  std::fflush(stdout);
  std::string name = p.input == "-" ? "flicpack" : BaseNameOf(p.input);
  return PlayAttached(player, animation, p.options, name);
}

}  // namespace

void AddPlayCommand(Cli& cli) {
  // The player's options are what the subcommand leaves over, so the action needs it.
  struct Play {
    PlayArgs args;
    CLI::App* sub = nullptr;
  };
  auto play = std::make_shared<Play>();
  CLI::App* sub = cli.Add("play", "Play an animation with the real player and its options (e.g. /S0 /L1 /T)",
                          "flicpack play intro.flc -- /L1 /T",
                          [play] { return DoPlay(play->args, play->sub->remaining()); });
  play->sub = sub;
  sub->add_option("ANIMATION", play->args.input, kAnimationHelp)->required();
  sub->add_option("OPTIONS", play->args.options, "The player's own options, passed on as they are (after --, if they look like flicpack's)");
  sub->add_option("--player", play->args.player, kPlayerHelp)->type_name("FILE");
  AddSpeedOptions(*sub, play->args.speed, true);
  sub->add_flag("--as-is", play->args.as_is, "Play a FLI/FLC as it is even where the player stops on it or shows it otherwise than the file defines it (by default such a file is played re-encoded from its own pictures)");
  sub->prefix_command();
}

}  // namespace flicpack
