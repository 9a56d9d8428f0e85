// `flicpack make`: the self-playing file, or with --html the self-playing web page.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "commands/commands.h"
#include "common/command_support.h"
#include "common/encoding.h"
#include "common/player_process.h"
#include "services/files.h"
#include "write/container.h"
#include "write/html_page.h"

namespace flicpack {
namespace {

struct MakeArgs {
  std::vector<std::string> inputs;
  std::string output, player;
  bool force = false, as_is = false;
  EncodeOptions encode;
  bool html = false;
  std::string page_options;
};

// An attached animation the player shows nothing of is refused unless --force.
void RefuseUnseen(const MakeArgs& m, const Analysis& a) {
  if (!m.force && a.pass_frames == 0)
    throw Failure(m.inputs[0] + ": the player shows none of it: " + CannotShowReason(a) +
                  "; --force writes the file anyway");
}

// make --html: the page, with --player naming the page template.
int DoMakePage(MakeArgs m) {
  CheckPageOptions(m.page_options);  // before any encoding: a usage error says so at once
  std::string page_template = WebPlayerOrDefault(m.player);
  std::vector<std::string> inputs = m.inputs;
  inputs.push_back(page_template);
  RefuseOverwrite(m.output, inputs);
  m.encode.force = m.force;
  m.encode.as_is = m.as_is;
  m.encode.as_is_option = "make --as-is";
  m.encode.player = DefaultPlayerProgram();
  bool single_flic = false;
  EncodeSummary summary;
  std::vector<uint8_t> animation = AnimationFromInputs(m.inputs, m.encode, false, &single_flic, &summary);
  if (single_flic) RefuseUnseen(m, CheckAnimation(m.inputs[0], animation, true, m.encode.player));
  if (summary.plays_once && m.page_options.find("/L") == std::string::npos &&
      m.page_options.find("/l") == std::string::npos)
    Warn(m.inputs[0] + ": it plays once in browsers, the page plays it over and over; --options /L1 plays it once");
  WriteHtmlPage(page_template, animation, m.page_options, m.output);
  // The page's own size, where it is a file.
  std::error_code error;
  const uintmax_t page_bytes = std::filesystem::file_size(m.output, error);
  std::fprintf(stderr, "%s\n", SummaryLine(m.output, error ? animation.size() : size_t(page_bytes), summary).c_str());
  return 0;
}

int DoMake(MakeArgs m) {
  if (m.html) return DoMakePage(std::move(m));
  std::string player_path = PlayerOrDefault(m.player);
  std::vector<std::string> inputs = m.inputs;
  inputs.push_back(player_path);
  RefuseOverwrite(m.output, inputs);
  std::vector<uint8_t> player = ReadWholeFile(player_path);
  std::span<const uint8_t> program = PlayerProgram(player);
  m.encode.force = m.force;
  m.encode.as_is = m.as_is;
  m.encode.as_is_option = "make --as-is";
  m.encode.player.assign(program.begin(), program.end());
  bool single_flic = false;
  EncodeSummary summary;
  std::vector<uint8_t> animation = AnimationFromInputs(m.inputs, m.encode, false, &single_flic, &summary);
  if (!m.player.empty() && !m.force) {
    std::string why = NotAPlayer(player);
    if (!why.empty())
      throw Failure(player_path + ": " + why + "; --force attaches the animation to it anyway");
  }
  if (single_flic) RefuseUnseen(m, CheckAnimation(m.inputs[0], animation, true, program));
  std::vector<uint8_t> image = ComposeSelfPlaying(program, animation);
  OutputFile out(m.output);
  out.Write(image);
  out.SetExecutable();
  out.Commit();
  if (summary.plays_once)
    Warn(m.inputs[0] + ": it plays once in browsers, the self-playing file plays it over and over until Esc; "
         "run it with /L1 to play it once");
  std::fprintf(stderr, "%s\n", SummaryLine(m.output, image.size(), summary).c_str());
  return 0;
}

}  // namespace

void AddMakeCommand(Cli& cli) {
  auto make = std::make_shared<MakeArgs>();
  CLI::App* sub = cli.Add("make", "Write a self-playing file: the player with the animation attached",
                          "flicpack make intro.flc -o intro", [make] { return DoMake(*make); });
  sub->add_option("INPUT", make->inputs, "A FLI/FLC file (attached as it is) or a self-playing file to take the animation from; or GIFs, animated PNGs, PNG, JPEG or BMP files or a folder of them to encode, as encode does")->required();
  sub->add_option("-o,--output", make->output, std::string("The self-playing file to write") + kOutputHelp)
      ->required()->type_name("FILE");
  sub->add_option("--player", make->player, std::string(kPlayerHelp) + "; with --html, the web player's page template")->type_name("FILE");
  CLI::Option* html_flag = sub->add_flag("--html", make->html, "Write a self-playing web page instead: one HTML file that plays in any browser");
  sub->add_option("--options", make->page_options, "With --html: the player's options when the page's address names none, e.g. \"/L1\"")
      ->needs(html_flag)->type_name("OPTIONS");
  sub->add_flag("--as-is", make->as_is, "Attach a FLI/FLC unchanged even where the player stops on it or shows it otherwise than the file defines it (by default such a file is re-encoded from its own pictures)");
  sub->add_flag("--force", make->force, "Write the file even when the player cannot show the animation (pictures larger than its screens included), or --player names no flicrun player");
  AddEncodeOptions(*sub, make->encode, false);
}

}  // namespace flicpack
