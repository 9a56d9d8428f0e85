// flicpack: the everyday tool around the player. Builds self-playing files, plays and
// describes animations, exports what the player shows, and writes the demo animation.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli.h"
#include "container.h"
#include "demo.h"
#include "encode_command.h"
#include "files.h"
#include "html_page.h"
#include "images.h"
#include "inspect.h"
#include "play.h"
#include "progress.h"
#include "render.h"
#include "screen_probe.h"

namespace flicpack {
namespace {

// The animation inside a file: all of it, or the part attached to a self-playing file.
std::span<const uint8_t> AnimationOf(const std::vector<uint8_t>& file) {
  Located at = LocateAnimation(file);
  return std::span<const uint8_t>(file).subspan(at.offset, at.size);
}

// Reads an animation and refuses what no player could take for one.
Analysis CheckAnimation(const std::string& path, const std::vector<uint8_t>& file, bool warn,
                        std::span<const uint8_t> player = {}) {
  Analysis a = Analyse(file);
  std::string refusal = Refusal(a);
  if (!refusal.empty()) throw Failure(path + ": " + refusal);
  if (warn) {
    // Played as attached to this player: exactly the file that make writes.
    PlayOnePass(a, AnimationOf(file), player);
    for (const auto& w : a.warnings) Warn(path + ": " + w);
  }
  return a;
}

std::string PlayerOrDefault(const std::string& named) {
  if (!named.empty()) return named;
  std::string found = DefaultPlayer();
  if (found.empty())
    throw Failure("no player found: flicrun is neither beside flicpack nor installed; name one "
                  "with --player");
  return found;
}

int ReportStop(const RenderResult& r) {
  if (!r.stopped) return 0;
  std::fprintf(stderr, "%sthe player stopped after %u frame%s:\n", MessagePrefix().c_str(),
               unsigned(r.frames), r.frames == 1 ? "" : "s");
  std::string message = r.message;
  if (!message.empty() && message.back() != '\n') message += '\n';
  std::fputs(message.c_str(), stderr);
  return 1;
}

Rect CropOf(const Analysis& a) {
  return Rect{a.screen.crop_x, a.screen.crop_y, a.screen.crop_width, a.screen.crop_height};
}

// "A-B", "A-" or "A": frames in play order, numbered from 0 as `frames` names them.
struct FrameRange {
  uint32_t first = 0, last = UINT32_MAX;
  bool Holds(uint32_t i) const { return i >= first && i <= last; }
};
FrameRange ParseFrameRange(const std::string& text) {
  FrameRange r;
  if (text.empty()) return r;
  auto number = [&](const std::string& s, uint32_t& v) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
      throw UsageError("--frames " + text + ": expected A-B, A- or A with frame numbers from 0");
    v = uint32_t(std::stoul(s));
  };
  size_t dash = text.find('-');
  if (dash == std::string::npos) {
    number(text, r.first);
    r.last = r.first;
  } else {
    number(text.substr(0, dash), r.first);
    if (dash + 1 < text.size()) number(text.substr(dash + 1), r.last);
  }
  if (r.last < r.first) throw UsageError("--frames " + text + ": the range ends before it begins");
  return r;
}

// ---- the subcommands --------------------------------------------------------------------

struct MakeArgs {
  std::vector<std::string> inputs;
  std::string output, player;
  bool force = false;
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
  std::string page_template = WebPlayerOrDefault(m.player);
  std::vector<std::string> inputs = m.inputs;
  inputs.push_back(page_template);
  RefuseOverwrite(m.output, inputs);
  m.encode.force = m.force;
  m.encode.player = DefaultPlayerProgram();
  bool single_flic = false;
  std::vector<uint8_t> animation = AnimationFromInputs(m.inputs, m.encode, false, &single_flic);
  if (single_flic) RefuseUnseen(m, CheckAnimation(m.inputs[0], animation, true, m.encode.player));
  WriteHtmlPage(page_template, animation, m.page_options, m.output);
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
  m.encode.player.assign(program.begin(), program.end());
  bool single_flic = false;
  std::vector<uint8_t> animation = AnimationFromInputs(m.inputs, m.encode, false, &single_flic);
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
  return 0;
}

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

struct InfoArgs {
  std::vector<std::string> inputs;
  bool json = false, frames = false;
};

int DoInfo(const InfoArgs& args) {
  int status = 0;
  std::vector<uint8_t> player;
  bool player_read = false;
  std::string json = "[";
  bool any = false;
  for (const std::string& input : args.inputs) {
    std::vector<uint8_t> file;
    try {
      file = ReadWholeFile(input);
    } catch (const Failure& f) {
      std::fprintf(stderr, "%s%s\n", MessagePrefix().c_str(), f.what());
      status = 1;
      continue;
    }
    Analysis a = Analyse(file);
    std::string refusal = Refusal(a);
    if (!refusal.empty()) {
      std::fprintf(stderr, "%s%s: %s\n", MessagePrefix().c_str(), input.c_str(), refusal.c_str());
      status = 1;
      continue;
    }
    if (!player_read) {
      player = DefaultPlayerProgram();
      player_read = true;
    }
    PlayOnePass(a, file, player);
    if (!PlaysWhole(a)) status = 1;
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

struct PlayArgs {
  std::string input, player;
  std::vector<std::string> options;
};

int DoPlay(PlayArgs p, const std::vector<std::string>& remaining) {
  for (const auto& extra : remaining) p.options.push_back(extra);
  // "--" ends flicpack's own options; what follows is the player's.
  for (auto it = p.options.begin(); it != p.options.end(); ++it)
    if (*it == "--") {
      p.options.erase(it);
      break;
    }
  std::vector<uint8_t> file = ReadWholeFile(p.input);
  CheckAnimation(p.input, file, false);
  std::vector<uint8_t> player = ReadWholeFile(PlayerOrDefault(p.player));
  std::fflush(stdout);
  std::string name = p.input == "-" ? "flicpack" : BaseNameOf(p.input);
  return PlayAttached(player, AnimationOf(file), p.options, name);
}

struct ExportArgs {
  std::string input, output, frames;
  uint32_t passes = 1, loop = 0;
  uint16_t scale = 1;
  bool no_cache = false, crop = false, force = false, dither = false;
};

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

int DoGif(const ExportArgs& e) {
  FrameRange range = ParseFrameRange(e.frames);
  std::vector<uint8_t> file = ReadWholeFile(e.input);
  Analysis a = CheckAnimation(e.input, file, false);
  RefuseOverwrite(e.output, {e.input});
  Rect rect = e.crop ? CropOf(a) : Rect{};
  auto shown = [&](const flicrun::Picture& screen) {
    return Scale(e.crop ? Crop(screen, rect) : screen, e.scale);
  };
  GifOptions gif_options;
  gif_options.loop = e.loop;
  gif_options.dither = e.dither;
  GifWriter gif(e.output, gif_options);
  uint64_t total = FramesInPasses(a.frame_count, e.passes);
  Progress progress("gif", total * 2);
  std::vector<uint8_t> player = DefaultPlayerProgram();
  RenderOptions options;
  options.player = player;
  options.passes = e.passes;
  options.no_cache = e.no_cache;
  options.want_delays = true;

  // First the colours of every frame, for one table where they fit, and whether the last
  // frame only brings back the first picture: looping, the GIF returns to it by itself.
  uint32_t selected = 0;
  std::optional<flicrun::Picture> first, last;
  RenderResult survey = Render(file, options, [&](const flicrun::Picture& screen, uint32_t index, uint32_t) {
    progress.Update(index + 1);
    if (!range.Holds(index)) return;
    flicrun::Picture p = shown(screen);
    gif.Survey(p);
    if (!first) first = p;
    last = std::move(p);
    ++selected;
  });
  if (selected == 0) {
    if (survey.stopped && survey.frames == 0) return ReportStop(survey);
    if (range.first > 0)
      throw Failure(e.input + ": --frames " + e.frames + ": the player shows fewer frames");
    throw Failure(e.input + ": the player showed no frame");
  }
  bool drop_last = e.loop != 1 && selected > 1 && last->rgb == first->rgb;
  if (e.loop != 1 && selected > 1 && !drop_last && e.frames.empty() && !survey.stopped)
    Warn("the last frame does not bring back the first picture, so each loop of the GIF shows "
         "the first picture where the player goes on with the second");
  uint32_t keep = selected - (drop_last ? 1 : 0);
  first.reset();
  last.reset();

  uint32_t taken = 0;
  RenderResult r = Render(file, options, [&](const flicrun::Picture& screen, uint32_t index,
                                             uint32_t delay) {
    progress.Update(total + index + 1);
    if (!range.Holds(index) || taken >= keep) return;
    gif.Add(shown(screen), delay);
    ++taken;
  });
  progress.Done();
  gif.Finish();
  if (gif.Slowed()) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "the GIF plays slower than the player (%.2f s against %.2f s): browsers show "
                  "delays under 2 hundredths of a second as 10, so no frame gets less than 2",
                  double(gif.TotalCentiseconds()) / 100, double(gif.PlayerMilliseconds()) / 1000);
    Warn(text);
  }
  return ReportStop(r);
}

int DoDemo(const std::string& output) {
  std::vector<uint8_t> demo = DemoAnimation();
  OutputFile out(output);
  out.Write(demo);
  out.Commit();
  return 0;
}

// How the exports play the animation and what of the screen they keep.
void AddPlayOptions(CLI::App& sub, ExportArgs& e, const char* passes_help) {
  sub.add_option("--passes", e.passes, passes_help)
      ->check(CLI::Range(1u, 1000000u).description(""))->capture_default_str();
  sub.add_flag("--no-cache", e.no_cache, "Play without the replay cache, as the player's /NOXMS");
  sub.add_flag("--crop", e.crop, "Keep only the picture's rectangle instead of the whole emulated screen");
}

const char* kPlayerHelp = "The player program (default: flicrun beside flicpack, else the installed one)";
const char* kAnimationHelp = "A FLI/FLC file or a self-playing file; - for standard input";
const char* kOutputHelp = "; - for standard output";

}  // namespace
}  // namespace flicpack

int main(int argc, char** argv) {
  using namespace flicpack;
  InstallCleanupHandlers();
  Cli cli("flicpack: make self-playing FLI/FLC animations, play, describe and export them");

  MakeArgs make;
  CLI::App* sub = cli.Add("make", "Write a self-playing file: the player with the animation attached",
                          "flicpack make intro.flc -o intro", [&] { return DoMake(make); });
  sub->add_option("INPUT", make.inputs, "A FLI/FLC file (attached as it is) or a self-playing file to take the animation from; or GIF, PNG files or a folder of PNGs to encode, as encode does")->required();
  sub->add_option("-o,--output", make.output, std::string("The self-playing file to write") + kOutputHelp)
      ->required()->type_name("FILE");
  sub->add_option("--player", make.player, std::string(kPlayerHelp) + "; with --html, the web player's page template")->type_name("FILE");
  CLI::Option* html_flag = sub->add_flag("--html", make.html, "Write a self-playing web page instead: one HTML file that plays in any browser");
  sub->add_option("--options", make.page_options, "With --html: the player's options when the page's address names none, e.g. \"/L1\"")
      ->needs(html_flag)->type_name("OPTIONS");
  sub->add_flag("--force", make.force, "Write the file even when the player cannot show the animation (pictures larger than its screens included), or --player names no flicrun player");
  AddEncodeOptions(*sub, make.encode, false);

  std::vector<std::string> encode_inputs;
  std::string encode_output;
  EncodeOptions encode;
  sub = cli.Add("encode", "Encode a GIF, PNG files, a folder of PNGs or a FLI/FLC as the smallest flic the player shows as those pictures",
                "flicpack encode anim.gif -o anim.flc",
                [&] { return DoEncode(encode_inputs, encode_output, encode); });
  sub->add_option("INPUT", encode_inputs, "An animated or still GIF, PNG files or one folder of PNGs (in natural order), or a FLI/FLC to re-encode")->required();
  sub->add_option("-o,--output", encode_output, "The flic to write: FLI when it ends in .fli, else FLC")->required()->type_name("FILE");
  AddEncodeOptions(*sub, encode);

  PlayArgs play;
  CLI::App* play_sub = nullptr;
  play_sub = cli.Add("play", "Play an animation with the real player and its options (e.g. /S0 /L1 /T)",
                     "flicpack play intro.flc -- /L1 /T",
                     [&] { return DoPlay(play, play_sub->remaining()); });
  play_sub->add_option("ANIMATION", play.input, kAnimationHelp)->required();
  play_sub->add_option("OPTIONS", play.options, "The player's own options, passed on as they are (after --, if they look like flicpack's)");
  play_sub->add_option("--player", play.player, kPlayerHelp)->type_name("FILE");
  play_sub->prefix_command();

  InfoArgs info;
  sub = cli.Add("info", "Describe animations; exit status 0 when the player plays every one whole",
                "flicpack info --json intro.flc", [&] { return DoInfo(info); });
  sub->add_option("ANIMATION", info.inputs, kAnimationHelp)->required();
  sub->add_flag("--json", info.json, "Print the descriptions as JSON (an array with one object a file)");
  sub->add_flag("--frames", info.frames, "List every frame: offset, size, magic and chunks");

  ExportArgs frames;
  sub = cli.Add("frames", "Export what the player shows after each frame as PNG files DIR/00000.png, ...",
                "flicpack frames intro.flc -o intro-frames", [&] { return DoFrames(frames); });
  sub->add_option("ANIMATION", frames.input, kAnimationHelp)->required();
  sub->add_option("-o,--output", frames.output, "The folder to write the PNG files to")->required()->type_name("DIR");
  AddPlayOptions(*sub, frames, "Passes to play: the first shows every frame and the ring frame, each further one frames 1 to the ring frame");
  sub->add_flag("--force", frames.force, "Write into a folder that holds files; removes the numbered PNGs of an earlier export, nothing else");

  ExportArgs gif;
  sub = cli.Add("gif", "Export what the player shows as an animated GIF that loops like the player",
                "flicpack gif intro.flc -o intro.gif --crop --scale 2", [&] { return DoGif(gif); });
  sub->add_option("ANIMATION", gif.input, kAnimationHelp)->required();
  sub->add_option("-o,--output", gif.output, std::string("The GIF file to write") + kOutputHelp)->required()->type_name("FILE");
  sub->add_option("--loop", gif.loop, "Times the GIF plays; 0 for ever")->capture_default_str();
  sub->add_option("--frames", gif.frames, "Only frames A to B of what the player shows, numbered from 0 as frames names them (A-B, A- or A)")
      ->type_name("A-B");
  sub->add_option("--scale", gif.scale, "Enlarge the pictures N times, nearest neighbour")
      ->check(CLI::Range(uint16_t(1), uint16_t(64)).description(""))->capture_default_str();
  AddPlayOptions(*sub, gif, "Passes to play (see frames)");
  sub->add_flag("--dither", gif.dither, "Dither pictures of more than 256 colours when reducing them to a GIF palette");

  std::string extract_in, extract_out;
  sub = cli.Add("extract", "Write the animation attached to a self-playing file, byte for byte",
                "flicpack extract intro -o intro.flc", [&] { return DoExtract(extract_in, extract_out); });
  sub->add_option("FILE", extract_in, "A self-playing file; - for standard input")->required();
  sub->add_option("-o,--output", extract_out, std::string("The animation file to write") + kOutputHelp)->required()->type_name("FILE");

  std::string demo_out;
  sub = cli.Add("demo", "Write the built-in demo animation (an FLC, 320x200)",
                "flicpack demo -o demo.flc && flicpack play demo.flc", [&] { return DoDemo(demo_out); });
  sub->add_option("-o,--output", demo_out, std::string("The animation file to write") + kOutputHelp)->required()->type_name("FILE");

  return cli.Main(argc, argv);
}
