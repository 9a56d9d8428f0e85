// flicpack: the everyday tool around the player. Builds self-playing files, plays and
// describes animations, exports what the player shows, and writes the demo animation.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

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

void Warn(const std::string& text) { std::fprintf(stderr, "flicpack: warning: %s\n", text.c_str()); }

// The animation inside a file: all of it, or the part attached to a self-playing file.
std::span<const uint8_t> AnimationOf(const std::vector<uint8_t>& file) {
  Located at = LocateAnimation(file);
  return std::span<const uint8_t>(file).subspan(at.offset, at.size);
}

// The player that `make` would attach, when there is one: frames then come from exactly the
// file that make writes.
std::vector<uint8_t> PlayerForRender() {
  std::string path = DefaultPlayer();
  if (path.empty()) return {};
  std::vector<uint8_t> player = ReadWholeFile(path);
  std::span<const uint8_t> program = PlayerProgram(player);
  return std::vector<uint8_t>(program.begin(), program.end());
}

// Reads an animation and refuses what no player could take for one.
Analysis CheckAnimation(const std::string& path, const std::vector<uint8_t>& file, bool warn,
                        std::span<const uint8_t> player = {}) {
  Analysis a = Analyse(file);
  if (!a.LooksLikeFlic()) {
    char what[160];
    std::snprintf(what, sizeof what,
                  ": not a FLI/FLC animation (header magic 0x%04X, and no frame the player "
                  "accepts)", unsigned(a.magic));
    throw Failure(path + what);
  }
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

int DoMake(const std::vector<std::string>& inputs, const std::string& output,
           const std::string& player_opt, EncodeOptions encode, bool html = false,
           const std::string& page_options = {}) {
  if (html) {
    std::string page_template = WebPlayerOrDefault(player_opt);
    RefuseOverwrite(output, {inputs.begin(), inputs.end()});
    RefuseOverwrite(output, {page_template});
    encode.player = PlayerForRender();
    bool single_flic = AttachedAsItIs(inputs, encode);
    std::vector<uint8_t> animation = AnimationFromInputs(inputs, encode);
    if (single_flic) CheckAnimation(inputs[0], animation, true, encode.player);
    WriteHtmlPage(page_template, animation, page_options, output);
    return 0;
  }
  std::string player_path = PlayerOrDefault(player_opt);
  RefuseOverwrite(output, {inputs.begin(), inputs.end()});
  RefuseOverwrite(output, {player_path});
  std::vector<uint8_t> player = ReadWholeFile(player_path);
  std::span<const uint8_t> program = PlayerProgram(player);
  encode.player.assign(program.begin(), program.end());
  bool single_flic = AttachedAsItIs(inputs, encode);
  std::vector<uint8_t> animation = AnimationFromInputs(inputs, encode);
  if (single_flic) CheckAnimation(inputs[0], animation, true, program);
  std::vector<uint8_t> image = ComposeSelfPlaying(program, animation);
  AtomicFile out(output);
  out.Write(image);
  out.SetMode(0777);
  out.Commit();
  return 0;
}

int DoExtract(const std::string& input, const std::string& output) {
  std::vector<uint8_t> file = ReadWholeFile(input);
  Located at = LocateAnimation(file);
  if (!at.self_playing) throw Failure(input + ": not a self-playing file (no animation attached)");
  RefuseOverwrite(output, {input});
  AtomicFile out(output);
  out.Write(file.data() + at.offset, at.size);
  out.Commit();
  return 0;
}

int DoInfo(const std::string& input, bool json) {
  std::vector<uint8_t> file = ReadWholeFile(input);
  Analysis a = Analyse(file);
  if (a.LooksLikeFlic()) {
    std::vector<uint8_t> player = PlayerForRender();
    PlayOnePass(a, file, player);
  }
  std::string text = json ? FormatJson(a, input) : FormatText(a, input);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (!a.LooksLikeFlic()) {
    std::fprintf(stderr, "flicpack: %s: not a FLI/FLC animation\n", input.c_str());
    return 1;
  }
  return 0;
}

int DoPlay(const std::string& input, const std::vector<std::string>& options,
           const std::string& player_opt) {
  std::vector<uint8_t> file = ReadWholeFile(input);
  CheckAnimation(input, file, false);
  std::vector<uint8_t> player = ReadWholeFile(PlayerOrDefault(player_opt));
  std::fflush(stdout);
  return PlayAttached(player, AnimationOf(file), options);
}

int ReportStop(const RenderResult& r) {
  if (!r.stopped) return 0;
  std::fprintf(stderr, "flicpack: the player stopped after %u frame%s:\n", unsigned(r.frames),
               r.frames == 1 ? "" : "s");
  std::string message = r.message;
  if (!message.empty() && message.back() != '\n') message += '\n';
  std::fputs(message.c_str(), stderr);
  return 1;
}

Rect CropOf(const std::vector<uint8_t>& file) {
  std::span<const uint8_t> anim = AnimationOf(file);
  ScreenInfo s = ProbeScreen(anim.first(std::min<size_t>(anim.size(), 128)));
  return Rect{s.crop_x, s.crop_y, s.crop_width, s.crop_height};
}

uint16_t FrameCountOf(std::span<const uint8_t> anim) {
  return anim.size() >= 8 ? LoadWord(anim.data() + 6) : 0;
}

int DoFrames(const std::string& input, const std::string& dir, uint32_t passes, bool no_cache,
             bool crop) {
  std::vector<uint8_t> file = ReadWholeFile(input);
  CheckAnimation(input, file, false);
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    throw Failure(dir + ": " + std::strerror(errno));
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Failure(dir + ": not a directory");
  Rect rect = crop ? CropOf(file) : Rect{};
  Progress progress("frames", FramesInPasses(FrameCountOf(AnimationOf(file)), passes));
  std::vector<uint8_t> player = PlayerForRender();
  RenderOptions options;
  options.player = player;
  options.passes = passes;
  options.no_cache = no_cache;
  RenderResult r = Render(file, options, [&](const flicrun::Picture& screen, uint32_t index, uint32_t) {
    char name[32];
    std::snprintf(name, sizeof name, "/%05u.png", unsigned(index));
    RefuseOverwrite(dir + name, {input});
    WritePng(dir + name, crop ? Crop(screen, rect) : screen);
    progress.Update(index + 1);
  });
  progress.Done();
  return ReportStop(r);
}

int DoGif(const std::string& input, const std::string& output, uint32_t passes, bool crop, bool dither) {
  std::vector<uint8_t> file = ReadWholeFile(input);
  CheckAnimation(input, file, false);
  RefuseOverwrite(output, {input});
  Rect rect = crop ? CropOf(file) : Rect{};
  GifWriter gif(output, dither);
  Progress progress("gif", FramesInPasses(FrameCountOf(AnimationOf(file)), passes));
  std::vector<uint8_t> player = PlayerForRender();
  RenderOptions options;
  options.player = player;
  options.passes = passes;
  options.want_delays = true;
  RenderResult r = Render(file, options, [&](const flicrun::Picture& screen, uint32_t index,
                                             uint32_t delay) {
    gif.Add(crop ? Crop(screen, rect) : screen, delay);
    progress.Update(index + 1);
  });
  progress.Done();
  if (gif.Frames() > 0) gif.Finish();
  if (!r.stopped && gif.Frames() == 0) throw Failure(input + ": the player showed no frame");
  return ReportStop(r);
}

int DoDemo(const std::string& output) {
  std::vector<uint8_t> demo = DemoAnimation();
  AtomicFile out(output);
  out.Write(demo);
  out.Commit();
  return 0;
}

}  // namespace
}  // namespace flicpack

int main(int argc, char** argv) {
  using namespace flicpack;
  InstallCleanupHandlers();

  CLI::App app{"flicpack: make self-playing FLI/FLC animations, play, describe and export them"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Help for every subcommand");
  app.set_version_flag("--version", std::string("flicpack ") + FLICPACK_VERSION);

  std::string input, output, player;
  bool json = false, no_cache = false, crop = false, dither = false;
  uint32_t passes = 1;
  std::vector<std::string> player_options, inputs;
  EncodeOptions encode_options;

  auto* make = app.add_subcommand("make", "Write a self-playing file: the player with the animation attached");
  make->add_option("INPUT", inputs, "A FLI/FLC file (attached as it is) or a self-playing file to take the animation from; or GIF, PNG files or a folder of PNGs to encode, as encode does")->required();
  make->add_option("-o,--output", output, "The self-playing file to write")->required();
  make->add_option("--player", player, "The player program (default: flicrun beside flicpack, else the installed one); with --html, the web player's page template");
  AddEncodeOptions(*make, encode_options);
  bool html = false;
  std::string baked_options;
  auto* html_flag = make->add_flag("--html", html, "Write a self-playing web page instead: one HTML file that plays in any browser");
  make->add_option("--options", baked_options, "With --html: the player's options when the page's address names none, e.g. \"/L1\"")->needs(html_flag);

  auto* encode = app.add_subcommand("encode", "Encode a GIF, PNG files, a folder of PNGs or a FLI/FLC as the smallest flic the player shows as those pictures");
  encode->add_option("INPUT", inputs, "An animated or still GIF, PNG files or one folder of PNGs (in natural order), or a FLI/FLC to re-encode")->required();
  encode->add_option("-o,--output", output, "The flic to write: FLI when it ends in .fli, else FLC")->required();
  AddEncodeOptions(*encode, encode_options);

  auto* play = app.add_subcommand("play", "Play an animation with the real player and its options (e.g. /S0 /L1 /T)");
  play->add_option("ANIMATION", input, "A FLI/FLC file or a self-playing file")->required();
  play->add_option("OPTIONS", player_options, "The player's own options, passed on as they are");
  play->add_option("--player", player, "The player program (default: flicrun beside flicpack, else the installed one)");
  play->prefix_command();

  auto* info = app.add_subcommand("info", "Describe an animation and warn about what the player will not show");
  info->add_option("ANIMATION", input, "A FLI/FLC file or a self-playing file")->required();
  info->add_flag("--json", json, "Print the description as JSON");

  auto* frames = app.add_subcommand("frames", "Export what the player shows after each frame as PNG files DIR/00000.png, ...");
  frames->add_option("ANIMATION", input, "A FLI/FLC file or a self-playing file")->required();
  frames->add_option("-o,--output", output, "The directory to write the PNG files to")->required();
  frames->add_option("--passes", passes, "Passes to play: the first shows every frame and the ring frame, each further one frames 1 to the ring frame")
      ->check(CLI::Range(1u, 1000000u));
  frames->add_flag("--no-cache", no_cache, "Play without the replay cache, as the player's /NOXMS");
  frames->add_flag("--crop", crop, "Keep only the picture's rectangle instead of the whole emulated screen");

  auto* gif = app.add_subcommand("gif", "Export what the player shows as an animated, looping GIF");
  gif->add_option("ANIMATION", input, "A FLI/FLC file or a self-playing file")->required();
  gif->add_option("-o,--output", output, "The GIF file to write")->required();
  gif->add_option("--passes", passes, "Passes to play (see frames)")->check(CLI::Range(1u, 1000000u));
  gif->add_flag("--crop", crop, "Keep only the picture's rectangle instead of the whole emulated screen");
  gif->add_flag("--dither", dither, "Dither pictures of more than 256 colours when reducing them to a GIF palette");

  auto* extract = app.add_subcommand("extract", "Write the animation attached to a self-playing file, byte for byte");
  extract->add_option("FILE", input, "A self-playing file")->required();
  extract->add_option("-o,--output", output, "The animation file to write")->required();

  auto* demo = app.add_subcommand("demo", "Write the built-in demo animation (an FLC, 320x200)");
  demo->add_option("-o,--output", output, "The animation file to write")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  try {
    if (*make) return DoMake(inputs, output, player, encode_options, html, baked_options);
    if (*encode) return DoEncode(inputs, output, encode_options);
    if (*play) {
      for (const auto& extra : play->remaining()) player_options.push_back(extra);
      return DoPlay(input, player_options, player);
    }
    if (*info) return DoInfo(input, json);
    if (*frames) return DoFrames(input, output, passes, no_cache, crop);
    if (*gif) return DoGif(input, output, passes, crop, dither);
    if (*extract) return DoExtract(input, output);
    if (*demo) return DoDemo(output);
  } catch (const Failure& f) {
    std::fprintf(stderr, "flicpack: %s\n", f.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "flicpack: out of memory\n");
    return 1;
  }
  return 1;
}
