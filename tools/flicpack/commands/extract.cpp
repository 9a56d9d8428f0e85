// `flicpack extract`: the animation attached to a self-playing file, byte for byte.
#include <CLI/CLI.hpp>
#include <memory>

#include "commands/commands.h"
#include "common/command_support.h"
#include "services/files.h"
#include "write/container.h"

namespace flicpack {
namespace {

int DoExtract(const std::string& input, const std::string& output) {
  std::vector<uint8_t> file = ReadWholeFile(input);
  Located at = LocateAnimation(file);
  if (!at.self_playing) throw Failure(input + ": not a self-playing file (no animation attached)");
  RefuseOverwrite(output, {input});
  OutputFile out(output);
  out.Write(file.data() + at.offset, at.size);
  out.Commit();
  return 0;
}

}  // namespace

void AddExtractCommand(Cli& cli) {
  struct ExtractArgs {
    std::string input, output;
  };
  auto extract = std::make_shared<ExtractArgs>();
  CLI::App* sub = cli.Add("extract", "Write the animation attached to a self-playing file, byte for byte",
                          "flicpack extract intro -o intro.flc",
                          [extract] { return DoExtract(extract->input, extract->output); });
  sub->add_option("FILE", extract->input, "A self-playing file; - for standard input")->required();
  sub->add_option("-o,--output", extract->output, std::string("The animation file to write") + kOutputHelp)->required()->type_name("FILE");
}

}  // namespace flicpack
