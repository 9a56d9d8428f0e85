// `flicpack export`: what the player shows as APNG, WebP, MKV, WebM or MP4 (and GIF, as
// `flicpack gif` writes it), the format chosen by the output's name or --format.
#include <CLI/CLI.hpp>
#include <cctype>
#include <memory>

#include "commands/commands.h"
#include "common/batch.h"
#include "common/command_support.h"
#include "export/exports.h"
#include "services/cli.h"
#include "write/video_writer.h"

namespace flicpack {
namespace {

// The parsed command line, copied for each file of a batch. quality stays -1 until --quality is
// given. The three option pointers are kept for their count(), which tells whether the user gave
// the option; the values in e cannot, as a default looks the same as that value typed.
struct VideoArgs {
  std::vector<std::string> inputs;
  BatchArgs batch;
  ExportArgs e;
  std::string format;
  int quality = -1;
  CLI::Option* screen = nullptr;
  CLI::Option* scale = nullptr;
  CLI::Option* loop = nullptr;
};

const char* kFormats = "apng (or png), webp, mkv, webm, mp4 or gif";

// The format --format names, else the one the output's name ends in. A name that promises
// another kind of file, or another format than --format, is refused: the file would be
// what its name says it is not.
std::string FormatOf(const VideoArgs& v) {
  RefuseMisnamedOutput(v.e.output, {"gif", "apng", "png", "webp", "mkv", "webm", "mp4"},
                       "APNG, WebP, MKV, WebM, MP4 or GIF");
  const std::string ext = v.e.output == "-" ? "" : ExtensionOf(v.e.output);
  const bool named = ext == "gif" || VideoFormatNamed(ext);
  if (!v.format.empty()) {
    std::string f = v.format;
    for (char& c : f) c = char(std::tolower(static_cast<unsigned char>(c)));
    // GIF is compared by name because VideoFormatNamed covers the other formats only. Past this
    // check it holds a value for any f but gif, so the dereference in the message below is valid.
    if (f != "gif" && !VideoFormatNamed(f))
      throw UsageError("--format " + v.format + ": expected " + kFormats);
    // apng and png are one format.
    const bool same = ext == f || (ext != "gif" && f != "gif" && VideoFormatNamed(ext) == VideoFormatNamed(f));
    // A name that gives no known format leaves the choice to --format. -o a.png with --format apng
    // passes, since both lead to one VideoFormat; a.webp with --format mkv is refused.
    if (named && !same)
      throw UsageError("-o " + v.e.output + " names " + KindNamedBy(v.e.output)->holds +
                       " but --format asks for " + (f == "gif" ? "GIF" : VideoFormatName(*VideoFormatNamed(f))));
    return f;
  }
  if (named) return ext;
  if (v.e.output == "-")
    throw UsageError("standard output has no name to take the format from; name one with --format (" +
                     std::string(kFormats) + ")");
  throw UsageError("-o " + v.e.output + ": " + (ext.empty() ? "the name gives no format" : "unknown format ." + ext) +
                   "; name the output .apng, .png, .webp, .mkv, .webm, .mp4 or .gif, or give --format");
}

// The format, and the options refused for it, before any file is read.
std::string CheckedFormat(const VideoArgs& v) {
  std::string name = FormatOf(v);
  // GIF returns early, so the refusals of --dither, --loop and --transparent further down concern
  // the video formats alone.
  if (name == "gif") {
    if (v.quality >= 0) throw UsageError("--quality applies to MP4 and WebM; a GIF has no quality to set");
    return name;
  }
  VideoFormat format = *VideoFormatNamed(name);
  const char* shown_name = VideoFormatName(format);
  if (v.quality >= 0) {
    if (format != VideoFormat::kMp4 && format != VideoFormat::kWebm)
      throw UsageError(std::string("--quality applies to MP4 and WebM; ") + shown_name +
                       " is written exactly");
    // The parser lets 0 to 63 through, which is WebM's range, so MP4's lower limit is enforced
    // here: 55 passes for WebM and is refused for MP4.
    int most = format == VideoFormat::kMp4 ? 51 : 63;
    if (v.quality > most)
      throw UsageError("--quality " + std::to_string(v.quality) + ": " + shown_name +
                       " takes a constant rate factor from 0 (best) to " + std::to_string(most));
  }
  if (v.e.dither)
    throw UsageError(std::string("--dither applies to GIF; ") + shown_name + " reduces no colours to a palette");
  if (v.loop->count() && !VideoLoops(format))
    throw UsageError(std::string("--loop applies to APNG, WebP and GIF; ") + shown_name +
                     " plays the passes once");
  if (!v.e.transparent.empty() && format != VideoFormat::kApng && format != VideoFormat::kWebp)
    throw UsageError(std::string("--transparent applies to APNG, WebP and GIF; ") + shown_name + " has no transparency");
  if (v.e.output == "-" && !VideoStreams(format)) throw UsageError(StreamRefusal(format));
  return name;
}

// Hands the options to one exporter. For GIF a copy of them gets its crop from --screen and a
// scale of 1 unless --scale was given; ExportVideo is told through scale_given and screen what the
// user asked for, so it can tell a default scale from a chosen one.
int DoExport(const VideoArgs& v) {
  std::string name = CheckedFormat(v);
  if (name == "gif") {
    ExportArgs e = v.e;
    e.crop = !v.screen->count();
    if (!v.scale->count()) e.scale = 1;
    return ExportGif(e);
  }
  VideoExport video;
  video.e = v.e;
  video.format = *VideoFormatNamed(name);
  video.quality = v.quality;
  video.scale_given = v.scale->count() > 0;
  video.screen = v.screen->count() > 0;
  return ExportVideo(video);
}

// A single input goes straight to DoExport. Several are planned, have their options checked once
// and then run through RunBatch, whose result is returned as the exit status.
int DoExportOf(VideoArgs v) {
  if (!IsBatch(v.inputs)) {
    v.e.input = v.inputs.at(0);
    return DoExport(v);
  }
  // Each output is named after its input, with the format's extension.
  if (v.format.empty())
    throw UsageError("several inputs: --format names the format of their outputs (" + std::string(kFormats) + ")");
  // In lower case because it becomes the extension of the outputs: --format WebM plans names in
  // .webm.
  std::string ext = v.format;
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  const std::string folder = v.e.output;
  BatchPlan plan = PlanBatch(v.inputs, folder, kAnimationExtensions, ext, v.batch);
  // Refused once for the batch, not once a file.
  VideoArgs first = v;
  // CheckedFormat needs an output name. A plan without items gets one such as x.webm, so wrong
  // options are refused even then.
  first.e.output = plan.items.empty() ? "x." + ext : plan.items.front().output;
  const std::string name = CheckedFormat(first);
  // The result is dropped: the call is here so that a bad --frames is reported before the first
  // file is started.
  ParseFrameRange(v.e.frames);
  if (name != "gif") {
    VideoFormat format = *VideoFormatNamed(name);
    // Asked for before the batch starts, so that no file is begun without its encoder. The second
    // argument is true for MP4 and for WebM with --quality, the only other format CheckedFormat
    // lets a quality through for.
    RequireVideoEncoder(format, format == VideoFormat::kMp4 || v.quality >= 0);
  }
  return RunBatch(plan, v.batch, [&](const BatchItem& item) {
    // Each item changes its own copy, so no input, output or thread count carries over to another.
    // DoExport checks the format again, this time against the item's own output name.
    VideoArgs one = v;
    one.e.input = item.input;
    one.e.output = item.output;
    // 0 stands for no --threads, as the option itself starts at 1. A number the user gives applies
    // to each file, not to the whole batch.
    if (!one.e.threads) one.e.threads = CoresEach(v.batch);
    return DoExport(one);
  });
}

}  // namespace

void AddExportCommand(Cli& cli) {
  // CLI11 stores the parsed values through references into this object, so it has to live until
  // the action runs; the action's copy of the pointer sees to that.
  auto v = std::make_shared<VideoArgs>();
  CLI::App* sub = cli.Add(
      "export",
      "Export what the player shows as APNG, WebP, MKV, WebM (exact) or MP4, with the player's timing",
      "flicpack export intro.flc -o intro.webp", [v] { return DoExportOf(*v); });
  sub->add_option("ANIMATION", v->inputs, std::string(kAnimationHelp) + kBatchHelp + " (--format names their format)")->required();
  AddBatchOptions(*sub, v->batch);
  sub->add_option("-o,--output", v->e.output,
                  std::string("The file to write; its name gives the format: .apng or .png, .webp, "
                              ".mkv, .webm, .mp4, .gif") + kOutputHelp +
                              " (all but MP4, whose index is moved in front of its frames once they are written)")
      ->required()->type_name("FILE");
  sub->add_option("--format", v->format, std::string("The format, for - or a name that gives none: ") + kFormats)
      ->type_name("FORMAT");
  v->loop = sub->add_option("--loop", v->e.loop, "APNG, WebP and GIF: times it plays (up to 65535); 0 for ever")
                ->check(WholeNumber(0, 65535))->capture_default_str();
  sub->add_option("--frames", v->e.frames, "Only frames A to B of what the player shows, numbered from 0 as frames names them (A-B, A- or A)")
      ->type_name("A-B");
  // Unlike --loop, this shows no captured default in the help, because the default depends on the
  // format.
  v->scale = sub->add_option("--scale", v->e.scale,
                             "Enlarge the pictures N times, nearest neighbour (default: MP4 to at "
                             "least 720 lines in square pixels, 320x200 at 5x6 times; the others 1)")
                 ->check(WholeNumber(1, 64));
  sub->add_option("--quality", v->quality,
                  "MP4 and WebM: a constant rate factor, lower is better (MP4 0-51, default 18; "
                  "WebM 0-63, which makes it lossy 4:2:0; without it WebM is lossless)")
      ->check(WholeNumber(0, 63))->type_name("Q");
  AddPlayOptions(*sub, v->e, "Passes to play (see frames); a video plays them once, APNG and WebP loop what they hold",
                 Keeps::kPicture);
  // The play options may come with --screen of their own; export reads it either way.
  v->screen = sub->get_option_no_throw("--screen");
  // This has to come after AddPlayOptions: CLI11 throws when a name is added twice, so the flag is
  // added only where the lookup found none. Either way v->screen ends up set, which DoExport
  // relies on when it calls count().
  if (!v->screen)
    v->screen = sub->add_flag("--screen")->description("Keep the whole emulated screen instead of only the picture (--crop, the picture, is the default)");
  sub->add_option("--threads", v->e.threads, "The encoder's threads (default: the cores flicpack may use), the player rendering meanwhile on its own; 1: all on one")
      ->check(WholeNumber(1, 256))->type_name("N");
  sub->add_flag("--dither", v->e.dither, "GIF: dither pictures of more than 256 colours when reducing them to a GIF palette");
}

}  // namespace flicpack
