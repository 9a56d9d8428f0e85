// `flicpack encode`: GIFs, PNG files, folders of PNGs or a FLI/FLC encoded as a flic.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "common/batch.h"
#include "common/command_support.h"
#include "common/encoding.h"
#include "read/png_reader.h"
#include "services/files.h"

namespace flicpack {
namespace {

struct EncodeArgs {
  std::vector<std::string> inputs;
  std::string output;
  EncodeOptions options;
  BatchArgs batch;
};

bool EndsWith(std::string s, const std::string& tail) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// FLI when the output ends in .fli, else FLC.
int DoEncode(const std::vector<std::string>& inputs, const std::string& output, EncodeOptions options) {
  RefuseMisnamedOutput(output, {"flc", "fli"}, "a flic");
  options.fli = EndsWith(output, ".fli");
  std::vector<std::string> sources = inputs;
  for (const std::string& in : inputs)
    if (IsDirectory(in))
      for (std::string& f : PngFilesIn(in)) sources.push_back(std::move(f));
  RefuseOverwrite(output, sources);
  EncodeSummary summary;
  std::vector<uint8_t> animation = AnimationFromInputs(inputs, options, true, nullptr, &summary);
  AtomicFile out(output);
  out.Write(animation);
  out.Commit();
  std::fprintf(stderr, "%s\n", SummaryLine(output, animation.size(), summary).c_str());
  return 0;
}

// -o naming a folder (one that exists, or a name ending in /) makes each input a flic of
// its own there; otherwise the inputs are the pictures of one flic.
bool NamesFolder(const std::string& output) {
  return output != "-" && (IsDirectory(output) || output.back() == '/');
}

int DoEncodeOf(const EncodeArgs& a) {
  if (!NamesFolder(a.output)) return DoEncode(a.inputs, a.output, a.options);
  static const std::vector<std::string> kTakes = {"gif", "png", "apng", "jpg", "jpeg", "bmp", "fli", "flc"};
  BatchPlan plan = PlanBatch(a.inputs, a.output, kTakes, "flc", a.batch);
  return RunBatch(plan, a.batch, [&](const BatchItem& item) { return DoEncode({item.input}, item.output, a.options); });
}

}  // namespace

void AddEncodeCommand(Cli& cli) {
  auto encode = std::make_shared<EncodeArgs>();
  CLI::App* sub = cli.Add("encode", "Encode a GIF, an animated PNG, PNG, JPEG or BMP files, a folder of them or a FLI/FLC as the smallest flic the player shows as those pictures",
                          "flicpack encode anim.gif -o anim.flc",
                          [encode] { return DoEncodeOf(*encode); });
  sub->add_option("INPUT", encode->inputs, "An animated or still GIF or PNG, PNG, JPEG or BMP files or one folder of them (in natural order), or a FLI/FLC to re-encode")->required();
  sub->add_option("-o,--output", encode->output, "The flic to write: FLI when it ends in .fli, else FLC; a folder (one that exists, or a name ending in /) makes each input, and each file of a folder named, an FLC of its own there")->required()->type_name("FILE");
  AddBatchOptions(*sub, encode->batch);
  AddEncodeOptions(*sub, encode->options);
}

}  // namespace flicpack
