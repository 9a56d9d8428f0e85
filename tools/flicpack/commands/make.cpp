// `flicpack make`: the self-playing file for this system or others (--target), or the
// self-playing web page (--html, --target html).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "commands/commands.h"
#include "common/command_support.h"
#include "common/encoding.h"
#include "common/player_process.h"
#include "services/files.h"
#include "flic/container.h"
#include "write/html_page.h"
#include "write/targets.h"

namespace flicpack {
namespace {

// Attaches one animation to a player for each target asked for. DoMake first settles the list of
// targets, then finds every player and output name, then encodes or takes over the animation once,
// and finally writes one file after another. Mistakes in the options and missing players therefore
// surface before the encoding, and so before the first output is written. A Made entry carries
// each target through these stages; the web page differs in having a template path but no player
// bytes.
struct MakeArgs {
  std::vector<std::string> inputs;
  std::string output, player;
  bool force = false, as_is = false;
  EncodeOptions encode;
  bool html = false;
  std::vector<std::string> targets;
  std::string page_options;
};

// An attached animation the player shows nothing of is refused unless --force.
void RefuseUnseen(const MakeArgs& m, const Analysis& a) {
  if (!m.force && a.pass_frames == 0)
    throw Failure(m.inputs[0] + ": the player shows none of it: " + CannotShowReason(a) +
                  "; --force writes the file anyway");
}

// One output of make: the target, its player (or page template) and the file to write.
struct Made {
  std::string target, player_path, output;
  std::vector<uint8_t> player;
};

// What a file for the target is, in a user's words.
std::string WhatTargetIs(const std::string& target) {
  if (target == "html") return "a web page";
  return target.rfind("windows-", 0) == 0 ? "a Windows program" : "a Linux program";
}

// The target the output's name says the file is for: .exe a Windows program, .html (and
// .htm) the page; "" for a name that says none. A name that promises another kind of file
// (a flic, a GIF, a video) is refused with the command that writes it.
std::string TargetNamedBy(const std::string& output) {
  RefuseMisnamedOutput(output, {"exe", "html", "htm"}, "a self-playing file");
  const NamedKind* kind = KindNamedBy(output);
  if (!kind) return "";
  const std::string suffix = std::string(".") + (kind->extension == std::string("htm") ? "html" : kind->extension);
  for (const Target& t : Targets())
    if (suffix == t.suffix) return t.name;
  return "";
}

int DoMake(MakeArgs m) {
  const std::string named = TargetNamedBy(m.output);
  // How the command line chose its one target, for the message that says it contradicts
  // the output's name.
  const std::string chosen_by = m.targets.empty() ? "--html" : "--target " + m.targets[0];
  if (m.html) m.targets.push_back("html");
  std::vector<std::string> targets;
  for (const std::string& t : m.targets)
    if (std::find(targets.begin(), targets.end(), t) == targets.end()) targets.push_back(t);
  if (targets.empty()) {
    // The output's name chooses the target, and a player named without one makes a file
    // for the system that player is for; the two must agree.
    std::string system;
    if (!m.player.empty()) system = ProgramSystem(PlayerProgram(ReadWholeFile(m.player)));
    if (!named.empty() && !system.empty() && system != named)
      throw UsageError("-o " + m.output + " names " + WhatTargetIs(named) + ", and --player " + m.player +
                       " is a player for " + system);
    targets.push_back(!named.empty() ? named : !system.empty() ? system : HostTarget());
  } else if (!named.empty() && std::find(targets.begin(), targets.end(), named) == targets.end()) {
    std::string names;
    for (const std::string& t : targets) names += (names.empty() ? "" : ", ") + t;
    throw UsageError("-o " + m.output + " names " + WhatTargetIs(named) + "; " +
                     (targets.size() == 1 ? chosen_by + " writes " + WhatTargetIs(targets[0])
                                          : named + " is not among the targets (" + names + ")"));
  }
  if (!m.page_options.empty() && std::find(targets.begin(), targets.end(), "html") == targets.end())
    throw UsageError("--options is for the web page: give it with --html or --target html");
  // The page's options are read as the page's player reads them, before anything is encoded.
  if (std::find(targets.begin(), targets.end(), "html") != targets.end()) CheckPageOptions(m.page_options);
  const bool several = targets.size() > 1;
  if (several && !m.player.empty())
    throw UsageError("--player names the player of one target; give one --target with it");
  if (several && m.output == "-")
    throw UsageError("several targets write several files: -o names their base name, not -");
  // With several targets, an output named for one of them is their base name: -o party.html
  // writes party.html and party.exe, not party.html.html.
  std::string base = m.output;
  if (several && !named.empty()) base.erase(base.find_last_of('.'));

  // Every player is found before anything is encoded: a missing one fails at once.
  std::vector<Made> made;
  std::vector<std::string> inputs = m.inputs;
  for (const std::string& t : targets) {
    Made one;
    one.target = t;
    one.output = TargetOutput(base, t, several);
    if (t == "html") {
      one.player_path = WebPlayerOrDefault(m.player);
    } else {
      one.player_path = m.player.empty() ? (t == HostTarget() ? PlayerOrDefault("") : TargetPlayerOrFail(t))
                                         : m.player;
      one.player = ReadWholeFile(one.player_path);
    }
    inputs.push_back(one.player_path);
    made.push_back(std::move(one));
  }
  for (const Made& one : made) RefuseOverwrite(one.output, inputs);
  for (size_t i = 0; i < made.size(); ++i)
    for (size_t j = i + 1; j < made.size(); ++j)
      if (made[i].output == made[j].output)
        throw UsageError(made[i].target + " and " + made[j].target + " would both write " + made[i].output);

  // The animation is the same for every system: the same core plays it everywhere. It is
  // checked as this system's player plays it when that one is at hand.
  m.encode.force = m.force;
  m.encode.as_is = m.as_is;
  m.encode.as_is_option = "make --as-is";
  std::span<const uint8_t> program;
  for (const Made& one : made)
    if (!one.player.empty() && (program.empty() || one.target == HostTarget())) program = PlayerProgram(one.player);
  std::vector<uint8_t> host = program.empty() ? DefaultPlayerProgram() : std::vector<uint8_t>();
  if (program.empty()) program = host;
  m.encode.player.assign(program.begin(), program.end());
  bool single_flic = false;
  EncodeSummary summary;
  std::vector<uint8_t> animation = AnimationFromInputs(m.inputs, m.encode, false, &single_flic, &summary);
  // A named player is checked to be one, and to be for the target asked for.
  for (const Made& one : made) {
    if (m.player.empty() || one.target == "html" || m.force) continue;
    std::string why = NotAPlayer(one.player);
    const std::string system = ProgramSystem(PlayerProgram(one.player));
    if (why.empty() && !system.empty() && system != one.target)
      why = "a player for " + system + ", not for " + one.target;
    if (!why.empty())
      throw Failure(one.player_path + ": " + why + "; --force attaches the animation to it anyway");
  }
  if (single_flic) {
    const Analysis a = CheckAnimation(m.inputs[0], animation, true, program);
    RefuseUnseen(m, a);
    // The frames that will play (with --as-is, up to where the player stops), the ring
    // frame not counted.
    summary.frames = std::min<uint32_t>(a.pass_frames, std::max<uint16_t>(a.frame_count, 1));
  }

  bool warned_once = false;
  for (const Made& one : made) {
    if (one.target == "html") {
      if (summary.plays_once && m.page_options.find("/L") == std::string::npos &&
          m.page_options.find("/l") == std::string::npos)
        Warn(m.inputs[0] + ": it plays once in browsers, the page plays it over and over; --options /L1 plays it once");
      WriteHtmlPage(one.player_path, animation, m.page_options, one.output);
      // The page's own size, where it is a file.
      std::error_code error;
      const uintmax_t page_bytes = std::filesystem::file_size(one.output, error);
      std::fprintf(stderr, "%s\n",
                   SummaryLine(one.output, error ? animation.size() : size_t(page_bytes), summary).c_str());
      continue;
    }
    // The name is the user's, as every output's is; but Windows starts a program only by a
    // name that ends in .exe, so a file named otherwise needs renaming there before it runs.
    if (one.target.rfind("windows-", 0) == 0 && one.output != "-" && ExtensionOf(one.output) != "exe")
      Warn(one.output + ": Windows runs programs whose names end in .exe");
    std::vector<uint8_t> image = ComposeSelfPlaying(PlayerProgram(one.player), animation);
    OutputFile out(one.output);
    out.Write(image);
    out.SetExecutable();
    out.Commit();
    if (summary.plays_once && !warned_once)
      Warn(m.inputs[0] + ": it plays once in browsers, the self-playing file plays it over and over until Esc; "
           "run it with /L1 to play it once");
    warned_once = true;
    std::fprintf(stderr, "%s\n", SummaryLine(one.output, image.size(), summary).c_str());
  }
  return 0;
}

}  // namespace

void AddMakeCommand(Cli& cli) {
  auto make = std::make_shared<MakeArgs>();
  CLI::App* sub = cli.Add("make", "Write a self-playing file: the player with the animation attached",
                          "flicpack make intro.flc -o intro", [make] { return DoMake(*make); });
  sub->add_option("INPUT", make->inputs, "A FLI/FLC file (attached as it is where the player plays it whole) or a self-playing file to take the animation from; or GIFs, animated PNGs, PNG, JPEG or BMP files or a folder of them to encode, as encode does")->required();
  sub->add_option("-o,--output", make->output, std::string("The self-playing file to write (a name in .exe is for Windows, in .html the web page); with several --target, their base name") + kOutputHelp)
      ->required()->type_name("FILE");
  sub->add_option("--player", make->player, std::string(kPlayerHelp) + "; with --target, that system's player; with --html, the web player's page template")->type_name("FILE");
  sub->add_option("--target", make->targets, "The system the file is for: " + HostTarget() +
                  " (the default, unless OUT ends in .exe or .html), linux-arm64, windows-x86_64 or html; "
                  "one name a --target: repeat it or give a comma list for several (see below)")
      ->type_name("NAME")
      ->expected(1)
      ->allow_extra_args(false)
      ->delimiter(',')
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [](std::string& name) -> std::string {
            if (FindTarget(name)) return "";
            std::string names;
            for (const Target& known : Targets()) names += std::string(names.empty() ? "" : ", ") + known.name;
            return name + " is not a target (" + names + ")";
          },
          ""));
  sub->add_flag("--html", make->html, "Write a self-playing web page instead: one HTML file that plays in any browser (--target html)");
  sub->add_option("--options", make->page_options, "With --html: the player's options when the page's address names none, e.g. \"/L1\"")
      ->type_name("OPTIONS");
  sub->add_flag("--as-is", make->as_is, "Attach a FLI/FLC unchanged even where the player stops on it or shows it otherwise than the file defines it (by default such a file is re-encoded from its own pictures, or where those cannot be read, from what the player shows of it)");
  sub->add_flag("--force", make->force, "Write the file even when the player cannot show the animation (pictures larger than its screens included), or --player names no flicrun player");
  AddEncodeOptions(*sub, make->encode, false);
  sub->footer(TargetsHelp() + "\nExample:\n  flicpack make intro.flc -o intro\n"
              "  flicpack make intro.flc --target windows-x86_64 --target linux-arm64 -o intro\n"
              "    (writes intro.exe and intro-arm64)");
}

}  // namespace flicpack
