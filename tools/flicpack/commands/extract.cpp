// `flicpack extract`: the animation attached to a self-playing file, byte for byte.
#include <CLI/CLI.hpp>
#include <memory>

#include "commands/commands.h"
#include "common/command_support.h"
#include "services/files.h"
#include "flic/container.h"

namespace flicpack {
namespace {

// Refuses a misnamed output before reading, then finds the animation's range within the bytes read
// and copies just that range out.
int DoExtract(const std::string& input, const std::string& output) {
  RefuseMisnamedOutput(output, {"flc", "fli"}, "the attached flic");
  AnimationFile file = ReadAnimationFile(input);
  // A web page's animation is the whole of what the page holds.
  Located at = file.page ? Located{true, 0, file.bytes.size()} : LocateAnimation(file.bytes);
  // A plain flic ends here too: only a page or a file with an animation attached counts as
  // self-playing.
  if (!at.self_playing)
    throw Failure(input + ": not a self-playing file or page (no animation attached)");
  // Checked before the output is opened, so that naming the input as the output cannot cost the
  // user the file.
  RefuseOverwrite(output, {input});
  OutputFile out(output);
  out.Write(file.bytes.data() + at.offset, at.size);
  out.Commit();
  return 0;
}

}  // namespace

void AddExtractCommand(Cli& cli) {
  struct ExtractArgs {
    std::string input, output;
  };
  // Shared with the action, because the options fill it during parsing and DoExtract reads it only
  // afterwards.
  auto extract = std::make_shared<ExtractArgs>();
  CLI::App* sub = cli.Add("extract", "Write the animation attached to a self-playing file (or held by a web page of make --html), byte for byte",
                          "flicpack extract intro -o intro.flc",
                          [extract] { return DoExtract(extract->input, extract->output); });
  sub->add_option("FILE", extract->input, "A self-playing file or page; - for standard input")->required();
  sub->add_option("-o,--output", extract->output, std::string("The animation file to write") + kOutputHelp)->required()->type_name("FILE");
}

}  // namespace flicpack
